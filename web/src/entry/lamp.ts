// Geometry of the lamp above the cards, in px and degrees. The arm hangs from a pivot below the top
// edge of the stage; each joint turns relative to the one above it.
export const SHOULDER_PIVOT_TOP_PX = 38;
export const UPPER_ARM_PX = 70;
export const FOREARM_PX = 61;
export const CONE_START_PX = 57;
export const REST_ANGLES: LampAngles = { shoulder: 34, elbow: -72, head: 38 };
const MAX_HEAD_TURN_DEG = 56;

export interface LampAngles {
  shoulder: number;
  elbow: number;
  // Relative to the forearm.
  head: number;
}

export interface StageBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const rad = (deg: number) => (deg * Math.PI) / 180;

export function aimLamp(x: number, y: number, box: StageBox): LampAngles {
  const dx = x - (box.left + box.width / 2);
  const dy = y - box.top;
  const a = clamp(dx / (box.width / 2), -1, 1);
  const b = 1 - clamp(dy / box.height, 0, 1);
  const shoulder = 34 - 44 * a + 12 * b;
  const elbow = -72 - 10 * a - 22 * b;
  const s = shoulder + elbow;
  const headX = -UPPER_ARM_PX * Math.sin(rad(shoulder)) - FOREARM_PX * Math.sin(rad(s));
  const headY = SHOULDER_PIVOT_TOP_PX + UPPER_ARM_PX * Math.cos(rad(shoulder)) + FOREARM_PX * Math.cos(rad(s));
  const direction = clamp(
    (-Math.atan2(dx - headX, Math.max(dy - headY, 1)) * 180) / Math.PI,
    -MAX_HEAD_TURN_DEG,
    MAX_HEAD_TURN_DEG,
  );
  return { shoulder, elbow, head: direction - s };
}
