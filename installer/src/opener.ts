import type { VelkoHost } from './bridge';

export async function openUrl(host: VelkoHost, url: string): Promise<void> {
  await host.invoke('plugin:opener|open_url', { url });
}
