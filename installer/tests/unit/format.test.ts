import { describe, expect, it } from 'vitest';
import { formatBytes, formatCount, formatTimeLeft } from '../../src/format';

const GIB = 1024 ** 3;

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [2304, '2.3 KB'],
    [10_199, '10.0 KB'],
    [10_240, '10 KB'],
    [10_752, '11 KB'],
    [1_048_000, '1023 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [Math.round(7.3 * GIB), '7.3 GB'],
    [2 * 1024 ** 5, '2048 TB'],
    [123.6, '124 B'],
  ])('%d bytes print as %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatTimeLeft', () => {
  it.each([
    [59.9, 'less than a minute left'],
    [60, 'about 1 min left'],
    [89, 'about 1 min left'],
    [90, 'about 2 min left'],
    [3569, 'about 59 min left'],
    [3570, 'about 1 h 0 min left'],
    [7260, 'about 2 h 1 min left'],
    [100_000, 'about 27 h 47 min left'],
  ])('%d seconds print as %s', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

it('groups item counts by the locale', () => {
  expect(formatCount(1234, 'en-US')).toBe('1,234');
  expect(formatCount(2550, 'en-US')).toBe('2,550');
});
