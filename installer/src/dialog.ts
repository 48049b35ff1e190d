import type { VelkoHost } from './bridge';

export interface FolderDialogOptions {
  directory: true;
  title: string;
  defaultPath?: string;
}

export async function open(host: VelkoHost, options: FolderDialogOptions): Promise<unknown> {
  return host.invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
}
