// The level meter's bar arithmetic.

export const levelBarCount = 12;

// Bars lit for an input level from 0 to 1: level x 12, rounded to the nearest whole number with
// halves upward, kept between none and all. A level that is not a number lights none.
export function litBarCount(level) {
  if (typeof level !== "number" || !Number.isFinite(level)) return 0;
  return Math.min(levelBarCount, Math.max(0, Math.round(level * levelBarCount)));
}

// Height in px of bar i, counted from the left.
export function barHeight(i) {
  return Math.round((8 + 1.3 * i) * 10) / 10;
}
