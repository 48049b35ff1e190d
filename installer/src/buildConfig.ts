// Addresses fixed when the installer is built. The content address must match the
// back end's default content source, since the footer compares the two as text.
export const DEFAULT_SOURCE = 'https://content.example.net';

export const HELP_LINKS = {
  supportFaq: 'https://velko.example/support/faq',
  website: 'https://velko.example',
  discord: 'https://velko.example/discord',
} as const;
