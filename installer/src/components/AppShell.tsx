import { useEffect, useRef, useState } from 'react';
import type { AppUpdateCheck, InstallProgress, Overview } from '../types';
import { bridge, CANCELLED_NOTE, errorText, failureText, HELP_LINKS } from '../bridge';
import { TransferTracker, type Transfer } from '../transfer';
import { AppHeader } from './AppHeader';
import { SimNav } from './SimNav';
import { SimHero } from './SimHero';
import { AddonCard } from './AddonCard';
import { StatusFooter } from './StatusFooter';
import { SettingsPage } from './SettingsPage';
import { DeveloperChannelsDialog } from './DeveloperChannelsDialog';
import { AppUpdateDialog } from './AppUpdateDialog';
import { Drawn, RenderGuard } from './RenderGuard';
import { keepFocus } from '../focus';

const INJECTOR_POLL_MS = 5000;
// How often a running install's transfer is looked at between its progress messages.
const TRANSFER_TICK_MS = 500;
const FIRST_SIM = 'msfs2024';

export const cardKey = (sim: string, addon: string) => `${sim}:${addon}`;

interface Operation {
  sim: string;
  addon: string;
}

const ignore = () => undefined;

export function AppShell() {
  const [selectedSim, setSelectedSim] = useState(FIRST_SIM);
  const currentSim = useRef(FIRST_SIM);
  const [currentView, setCurrentView] = useState<'home' | 'settings'>('home');
  const [lastOverview, setLastOverview] = useState<Overview | null>(null);
  const [overviewSim, setOverviewSim] = useState<string | null>(null);
  const [overviewError, setOverviewError] = useState<string | null>(null);
  const overviewRequest = useRef(0);
  const [refreshInProgress, setRefreshInProgress] = useState(false);
  const [warningLines, setWarningLines] = useState<string[]>([]);
  const [developerDialogOpen, setDeveloperDialogOpen] = useState(false);
  const [updateCheck, setUpdateCheck] = useState<AppUpdateCheck | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState(false);
  const [runningOperation, setRunningOperationState] = useState<Operation | null>(null);
  const runningRef = useRef<Operation | null>(null);
  const [removingFiles, setRemovingFiles] = useState(false);
  const [cancelPressed, setCancelPressed] = useState(false);
  const [cardMessages, setCardMessages] = useState<Record<string, string>>({});
  const [injectorSeenRunning, setInjectorSeenRunning] = useState(false);
  const [injectorActionRunning, setInjectorActionRunning] = useState(false);
  const injectorBusy = useRef(false);
  const tracker = useRef(new TransferTracker());
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  const mainArea = useRef<HTMLElement>(null);

  useEffect(() => keepFocus(() => mainArea.current), []);

  const setRunningOperation = (operation: Operation | null) => {
    runningRef.current = operation;
    setRunningOperationState(operation);
  };
  // An open question's confirm stays usable while another operation runs; its call is still
  // sent so that the back end's refusal shows on its card, but it must neither take over nor
  // end the record of the operation that is running. Returns null when another one runs.
  const startOperation = (sim: string, addon: string): Operation | null => {
    if (runningRef.current !== null) return null;
    const operation = { sim, addon };
    setRunningOperation(operation);
    return operation;
  };
  const endOperation = (operation: Operation | null) => {
    if (operation !== null && runningRef.current === operation) setRunningOperation(null);
  };
  const resetTracker = () => {
    tracker.current.reset();
    setTransfer(null);
  };
  const setMessage = (sim: string, addon: string, text: string | null) =>
    setCardMessages((prev) => {
      const next = { ...prev };
      if (text === null) delete next[cardKey(sim, addon)];
      else next[cardKey(sim, addon)] = text;
      return next;
    });

  async function loadOverview(fresh: boolean): Promise<Overview | null> {
    const key = currentSim.current;
    const number = ++overviewRequest.current;
    try {
      const answer = await bridge.fetchOverview(key, fresh);
      if (number === overviewRequest.current) {
        setLastOverview(answer);
        setOverviewSim(key);
        setOverviewError(null);
        if (!injectorBusy.current) setInjectorSeenRunning(answer.addons.some((a) => a.injectorRunning));
      }
      return answer;
    } catch (reason) {
      if (number === overviewRequest.current) {
        setLastOverview(null);
        setOverviewSim(key);
        setOverviewError(failureText(reason));
      }
      return null;
    }
  }
  const reloadOverview = () => loadOverview(false);
  const refreshOverview = async () => {
    setRefreshInProgress(true);
    await loadOverview(true);
    setRefreshInProgress(false);
  };
  const loadWarnings = () =>
    bridge.getSettings().then(
      (view) => setWarningLines(view.launchWarnings),
      () => setWarningLines([]),
    );
  const checkForAppUpdate = () =>
    bridge.checkAppUpdate().then((answer) => {
      setUpdateCheck(answer);
      setUpdateDismissed(false);
    }, ignore);

  // Event listeners and timers call the newest functions of this component.
  const latest = useRef({ reloadOverview });
  latest.current = { reloadOverview };

  useEffect(() => {
    latest.current.reloadOverview();
  }, [selectedSim]);

  useEffect(() => {
    bridge.showWindow();
    loadWarnings();
    checkForAppUpdate();
    const onFocus = () => {
      if (runningRef.current === null) latest.current.reloadOverview();
    };
    window.addEventListener('focus', onFocus);
    const poll = window.setInterval(() => {
      if (injectorBusy.current) return;
      bridge.queryInjectorRunning().then((running) => {
        if (!injectorBusy.current) setInjectorSeenRunning(running);
      }, ignore);
    }, INJECTOR_POLL_MS);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.clearInterval(poll);
    };
  }, []);

  // A stalled download sends nothing; its figures age by the clock alone.
  useEffect(() => {
    if (runningOperation === null) return;
    const ticks = window.setInterval(() => {
      const aged = tracker.current.tick();
      if (aged !== null) setTransfer(aged);
    }, TRANSFER_TICK_MS);
    return () => window.clearInterval(ticks);
  }, [runningOperation]);

  const runInstall = async (
    addon: string,
    button: string,
    adoptExisting: boolean,
    sets: string[] | null,
    confirmRollback: boolean,
  ) => {
    const sim = currentSim.current;
    const operation = startOperation(sim, addon);
    if (operation !== null) {
      setCancelPressed(false);
      resetTracker();
    }
    setMessage(sim, addon, null);
    const onProgress = (message: InstallProgress) => {
      // A late message of an earlier call, or one of a call that was refused while another
      // ran, must not move the running call's figures.
      if (operation !== null && runningRef.current === operation) setTransfer(tracker.current.onProgress(message));
    };
    let cancelled = false;
    try {
      await bridge.installAddon(sim, addon, button, adoptExisting, confirmRollback, onProgress, sets);
    } catch (reason) {
      const text = errorText(reason);
      if (text === 'Cancelled') cancelled = true;
      else setMessage(sim, addon, text);
    }
    if (operation !== null) {
      endOperation(operation);
      resetTracker();
    }
    if (!cancelled) {
      void reloadOverview();
      return;
    }
    let record;
    if (sim === currentSim.current) {
      record = (await reloadOverview())?.addons.find((a) => a.id === addon);
    } else {
      record = (await bridge.fetchOverview(sim).catch(() => null))?.addons.find((a) => a.id === addon);
    }
    if (record && !record.partialInstall) setMessage(sim, addon, CANCELLED_NOTE);
  };

  const requestCancel = () => {
    setCancelPressed(true);
    bridge.cancelInstall('Cancel').catch(ignore);
  };

  const runRemoval = async (addon: string, partial: boolean) => {
    const sim = currentSim.current;
    const operation = startOperation(sim, addon);
    if (operation !== null) {
      setRemovingFiles(true);
      resetTracker();
    }
    setMessage(sim, addon, null);
    try {
      if (partial) await bridge.removePartialInstall(sim, addon, 'Remove Partial Install');
      else await bridge.uninstallAddon(sim, addon, 'Uninstall');
    } catch (reason) {
      setMessage(sim, addon, errorText(reason));
    }
    if (operation !== null) {
      endOperation(operation);
      setRemovingFiles(false);
    }
    void reloadOverview();
  };

  const runLinkChange = async (addon: string, linked: boolean, button: string) => {
    const sim = currentSim.current;
    const operation = startOperation(sim, addon);
    setMessage(sim, addon, null);
    try {
      await bridge.setSimLink(sim, addon, linked, button);
    } catch (reason) {
      setMessage(sim, addon, errorText(reason));
    }
    endOperation(operation);
    void reloadOverview();
  };

  const runChannelChoice = async (addon: string, useConfigured: boolean) => {
    const sim = currentSim.current;
    setMessage(sim, addon, null);
    try {
      await bridge.setChannelChoice(addon, useConfigured);
    } catch (reason) {
      setMessage(sim, addon, errorText(reason));
    }
    void reloadOverview();
  };

  const runInjectorAction = async (addon: string, start: boolean, button: string) => {
    const sim = currentSim.current;
    injectorBusy.current = true;
    setInjectorActionRunning(true);
    setMessage(sim, addon, null);
    try {
      if (start) await bridge.startInjector(sim, button);
      else await bridge.stopInjector(sim, button);
    } catch (reason) {
      setMessage(sim, addon, errorText(reason));
    }
    // Without a fresh answer, assume the action changed nothing.
    const running = await bridge.queryInjectorRunning().catch(() => !start);
    injectorBusy.current = false;
    setInjectorActionRunning(false);
    setInjectorSeenRunning(running);
  };

  const selectSim = (sim: string) => {
    currentSim.current = sim;
    setSelectedSim(sim);
    setCurrentView('home');
  };

  const afterDeveloperChannelsSaved = () => {
    void reloadOverview();
    void loadWarnings();
    void checkForAppUpdate();
  };

  // After a failure to draw: back to the overview, with the back end's records read again.
  const reloadAfterFailure = () => {
    setCurrentView('home');
    return Promise.all([reloadOverview(), loadWarnings()]);
  };

  const operationRunning = runningOperation !== null;
  // Everything below reads the back end's records, so it is drawn under the guard.
  const draw = () => {
    const shownOverview = lastOverview && overviewSim === selectedSim ? lastOverview : null;
    const shownSim = shownOverview?.sims.find((sim) => sim.id === selectedSim) ?? null;
    const busyAddon = runningOperation && runningOperation.sim === selectedSim ? runningOperation.addon : null;
    const cardsDisabled = operationRunning || (shownOverview?.preflight.simRunning ?? false);
    const sims = lastOverview?.sims ?? [];
    const offeredUpdate = updateCheck?.update && !updateDismissed && !developerDialogOpen ? updateCheck.update : null;

    return (
      <div className="app">
        <AppHeader
          launchWarnings={warningLines}
          refreshing={refreshInProgress}
          refreshDisabled={operationRunning}
          onRefresh={refreshOverview}
        />
        <div className="app-body">
          <SimNav
            sims={sims}
            selected={selectedSim}
            inSettings={currentView === 'settings'}
            onSelect={selectSim}
            onSettings={() => setCurrentView('settings')}
            onHelp={() => void bridge.openExternal(HELP_LINKS.supportFaq).catch(ignore)}
          />
          <main ref={mainArea} className="main-area" tabIndex={-1}>
            {currentView === 'settings' ? (
              <SettingsPage
                sims={sims}
                appVersion={lastOverview?.appVersion ?? null}
                busy={operationRunning}
                onSaved={reloadOverview}
              />
            ) : (
              <div className="home">
                {overviewError !== null && (
                  <p className="alert alert-danger preserve-lines" role="alert">
                    Couldn't check what's installed.
                    {'\n'}
                    {overviewError}
                  </p>
                )}
                {shownSim && <SimHero sim={shownSim} target={shownOverview?.installTarget ?? null} />}
                {shownOverview?.addons.map((addon) => {
                  const busy = busyAddon === addon.id;
                  return (
                    <AddonCard
                      key={cardKey(selectedSim, addon.id)}
                      addon={addon}
                      busy={busy}
                      transfer={busy ? transfer : null}
                      cancelling={busy && cancelPressed}
                      removing={busy && removingFiles}
                      disabled={cardsDisabled}
                      error={cardMessages[cardKey(selectedSim, addon.id)] ?? null}
                      freeBytes={shownOverview.preflight.freeBytes}
                      injectorRunning={injectorSeenRunning}
                      injectorWorking={injectorActionRunning}
                      injectorDisabled={operationRunning}
                      onPrimary={(button, adopt, sets, rollback) => runInstall(addon.id, button, adopt, sets, rollback)}
                      onChannelChoice={(useConfigured) => runChannelChoice(addon.id, useConfigured)}
                      onCancel={requestCancel}
                      onUninstall={() => runRemoval(addon.id, false)}
                      onRemovePartialInstall={() => runRemoval(addon.id, true)}
                      onLink={(linked, button) => runLinkChange(addon.id, linked, button)}
                      onOpenSettings={() => setCurrentView('settings')}
                      onInjector={(start, button) => runInjectorAction(addon.id, start, button)}
                    />
                  );
                })}
                {shownOverview && shownSim && (
                  <StatusFooter
                    overview={shownOverview}
                    sim={shownSim}
                    appChannel={updateCheck ? { channel: updateCheck.channel, missing: updateCheck.channelMissing } : null}
                    onDeveloper={() => setDeveloperDialogOpen(true)}
                  />
                )}
              </div>
            )}
          </main>
        </div>
        {developerDialogOpen && (
          <DeveloperChannelsDialog
            busy={operationRunning}
            onClose={() => setDeveloperDialogOpen(false)}
            onSaved={afterDeveloperChannelsSaved}
          />
        )}
        {offeredUpdate && updateCheck && (
          <AppUpdateDialog
            update={offeredUpdate}
            channel={updateCheck.channel}
            busy={operationRunning}
            onLater={() => setUpdateDismissed(true)}
          />
        )}
      </div>
    );
  };

  return (
    <RenderGuard onReload={reloadAfterFailure}>
      <Drawn draw={draw} />
    </RenderGuard>
  );
}
