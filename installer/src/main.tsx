import { createRoot } from 'react-dom/client';
import '@fontsource/open-sans/400.css';
import '@fontsource/open-sans/600.css';
import '@fontsource/open-sans/700.css';
import '@fontsource/roboto/500.css';
import './styles.css';
import { applyTheme, readThemeChoice } from './theme';
import { AppShell } from './components/AppShell';

// Before the first frame, so no frame is drawn in the wrong look.
applyTheme(readThemeChoice());
createRoot(document.getElementById('root')!).render(<AppShell />);
