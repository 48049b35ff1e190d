import { describe, expect, it, vi } from 'vitest';
import { createBridge, errorText, setDetail, setDisplayName, type VelkoHost } from '../../src/bridge';
import { ChannelRegistry } from '../../src/channel';
import { PreviewBackend } from '../../src/preview';

function fakeHost(answer: (cmd: string, args?: Record<string, unknown>) => unknown = () => null) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const host: VelkoHost = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return Promise.resolve(answer(cmd, args));
    },
  };
  return { host, calls };
}

describe('progress channels', () => {
  it('hands messages over in sequence order and lets go after the end marker', () => {
    const registry = new ChannelRegistry();
    const seen: unknown[] = [];
    const { __channel: id } = registry.open((m) => seen.push(m));
    registry.deliver(id, 0, 'a');
    registry.deliver(id, 3, null, true);
    registry.deliver(id, 2, 'c');
    expect(seen).toEqual(['a']);
    registry.deliver(id, 1, 'b');
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(registry.openCount).toBe(0);
    registry.deliver(id, 4, 'late');
    expect(seen).toEqual(['a', 'b', 'c']);
  });

  it('keeps delivering after a failing handler and drops repeats', () => {
    const registry = new ChannelRegistry();
    const seen: unknown[] = [];
    const { __channel: id } = registry.open((m) => {
      seen.push(m);
      throw new Error('boom');
    });
    registry.deliver(id, 0, 1);
    registry.deliver(id, 0, 1);
    registry.deliver(id, 1, 2);
    expect(seen).toEqual([1, 2]);
  });
});

describe('desktop bridge', () => {
  it('sends the argument keys the back end reads, with sets null when absent and a fresh channel', async () => {
    const { host, calls } = fakeHost();
    const bridge = createBridge(host);
    const progress = vi.fn();
    await bridge.installAddon('msfs2024', 'velko-traffic-base', 'Install', false, false, progress);
    await bridge.installAddon('msfs2024', 'velko-traffic-base', 'Update', false, true, progress, ['vatsim']);
    expect(calls[0]).toEqual({
      cmd: 'install_addon',
      args: {
        sim: 'msfs2024',
        addon: 'velko-traffic-base',
        button: 'Install',
        adoptExisting: false,
        confirmRollback: false,
        sets: null,
        onProgress: { __channel: 1 },
      },
    });
    expect(calls[1].args).toMatchObject({ sets: ['vatsim'], confirmRollback: true, onProgress: { __channel: 2 } });
    host.deliver!(2, 1, { n: 2 });
    host.deliver!(2, 0, { n: 1 });
    host.deliver!(1, 0, { n: 'other call' });
    expect(progress.mock.calls.map((c) => c[0])).toEqual([{ n: 1 }, { n: 2 }, { n: 'other call' }]);
  });

  it('passes failures on unchanged and reaches the framework commands by name', async () => {
    const { host, calls } = fakeHost((cmd) => {
      if (cmd === 'overview') return Promise.reject('Unknown simulator: x');
      if (cmd === 'plugin:dialog|open') return { not: 'a path' };
      return null;
    });
    const bridge = createBridge(host);
    await expect(bridge.fetchOverview('x')).rejects.toBe('Unknown simulator: x');
    expect(await bridge.pickFolder('Choose', null)).toBeNull();
    await bridge.openExternal('https://velko.example');
    expect(calls.slice(1)).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { directory: true, title: 'Choose' } } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://velko.example' } },
    ]);
  });
});

describe('plain browser', () => {
  it('sends nothing to a host and answers from the preview', async () => {
    const prompt = vi.fn(() => '');
    const openWindow = vi.fn();
    const bridge = createBridge(null, new PreviewBackend(), { prompt, openWindow });
    expect(bridge.inDesktopApp).toBe(false);
    expect(await bridge.queryInjectorRunning()).toBe(false);
    expect(await bridge.checkAppUpdate()).toEqual({ channel: 'stable', channelMissing: false, update: null });
    await expect(bridge.installAppUpdate('Update now', vi.fn())).rejects.toBe('Updates only run in the installed app.');
    expect(await bridge.pickFolder('Choose the folder', null)).toBe('');
    expect(prompt).toHaveBeenCalledWith('Choose the folder', '');
    await bridge.openExternal('https://velko.example');
    expect(openWindow).toHaveBeenCalledWith('https://velko.example');
  });
});

describe('shared texts', () => {
  it.each([
    ['Error: Cancelled', 'Cancelled'],
    ['Error: Error: twice', 'Error: twice'],
    ['No prefix', 'No prefix'],
    ['Not at the start Error: x', 'Not at the start Error: x'],
  ])('errorText(%s) is %s', (input, output) => {
    expect(errorText(input)).toBe(output);
  });

  it('an Error object loses its prefix', () => {
    expect(errorText(new Error('Cancelled'))).toBe('Cancelled');
  });

  it.each([
    ['vatsim', 'VATSIM add-on', 'Historic & Virtual Airline liveries'],
    ['additional', 'VATSIM add-on', 'Historic & Virtual Airline liveries'],
    ['extra', 'Extra', null],
  ])('set %s is named %s', (id, name, detail) => {
    expect(setDisplayName(id)).toBe(name);
    expect(setDetail(id)).toBe(detail);
  });
});
