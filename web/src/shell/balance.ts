import type { User } from "../auth/types";

const LOW_BALANCE_FEN = 35;

export function balanceLabel(user: User): { text: string; low: boolean } {
  const balance = user.entitlement?.balance_fen;
  if (typeof balance !== "number") return { text: "—", low: false };
  return { text: String(balance), low: balance < LOW_BALANCE_FEN };
}
