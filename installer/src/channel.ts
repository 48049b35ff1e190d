export type ChannelHandler = (message: unknown) => void;

export interface ChannelRef {
  __channel: number;
}

interface OpenChannel {
  handler: ChannelHandler;
  expected: number;
  pending: Map<number, { message: unknown; end: boolean }>;
}

/**
 * Progress channels of the desktop bridge. The host numbers each channel's messages
 * from 0 and ends the channel with one more call whose `end` flag is set and whose
 * sequence number follows the last message. Messages that overtake their predecessors
 * wait here until the gap is filled, so the handler always sees them in order.
 */
export class ChannelRegistry {
  private nextId = 1;
  private readonly channels = new Map<number, OpenChannel>();

  open(handler: ChannelHandler): ChannelRef {
    const id = this.nextId++;
    this.channels.set(id, { handler, expected: 0, pending: new Map() });
    return { __channel: id };
  }

  deliver(id: number, seq: number, message: unknown, end = false): void {
    const channel = this.channels.get(id);
    if (!channel || !Number.isInteger(seq) || seq < channel.expected) return;
    channel.pending.set(seq, { message, end });
    for (;;) {
      const next = channel.pending.get(channel.expected);
      if (!next) return;
      channel.pending.delete(channel.expected);
      channel.expected += 1;
      if (next.end) {
        this.channels.delete(id);
        return;
      }
      try {
        channel.handler(next.message);
      } catch {
        // A failing handler must not stop later messages from arriving.
      }
    }
  }

  get openCount(): number {
    return this.channels.size;
  }
}
