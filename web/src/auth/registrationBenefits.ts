export interface RegistrationBenefits {
  register_gift_fen: number;
  invitation_gift_fen: number;
}

export function registerDescription(benefits: RegistrationBenefits | null): string {
  return benefits ? `注册即送 ${benefits.register_gift_fen} 积分，按量使用` : "注册即送积分，按量使用";
}

export function invitationHelp(benefits: RegistrationBenefits | null): string {
  if (!benefits) return "如有销售提供的邀请码，可在此填写。";
  if (benefits.invitation_gift_fen > 0) {
    const total = benefits.register_gift_fen + benefits.invitation_gift_fen;
    return `填写有效邀请码额外赠送 ${benefits.invitation_gift_fen} 积分，合计 ${total} 积分，实际赠送以注册时为准。`;
  }
  return "选填，用于记录推荐归属。";
}

export function readBenefits(value: unknown): RegistrationBenefits | null {
  const record = value as Partial<RegistrationBenefits> | null;
  if (typeof record?.register_gift_fen !== "number" || typeof record.invitation_gift_fen !== "number") return null;
  return { register_gift_fen: record.register_gift_fen, invitation_gift_fen: record.invitation_gift_fen };
}
