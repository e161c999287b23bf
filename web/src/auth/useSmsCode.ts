import { useEffect, useState } from "react";
import { cloudFetch } from "../ipc";
import { toastFailure } from "../shell/notices";
import { emitToast } from "../ipc/notices";

const RESEND_AFTER_SECONDS = 60;
const DEFAULT_VALID_MINUTES = 5;
const MIN_PHONE_LENGTH = 11;

export type SmsScene = "register" | "reset_password";

export function useSmsCode(scene: SmsScene) {
  const [sending, setSending] = useState(false);
  const [secondsLeft, setSecondsLeft] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    if (secondsLeft <= 0) return undefined;
    const timer = setTimeout(() => setSecondsLeft((s) => s - 1), 1000);
    return () => clearTimeout(timer);
  }, [secondsLeft]);

  const send = async (phone: string) => {
    setNotice(null);
    if (phone.length < MIN_PHONE_LENGTH) {
      emitToast({ type: "error", message: "请输入有效的手机号" });
      return;
    }
    setSending(true);
    try {
      const answer = await cloudFetch<{ valid_minutes?: unknown } | null>("/auth/sms/send", {
        method: "POST",
        body: JSON.stringify({ phone, scene }),
      });
      const minutes = typeof answer?.valid_minutes === "number" ? answer.valid_minutes : DEFAULT_VALID_MINUTES;
      setNotice(`验证码已发送，${minutes} 分钟内有效`);
      setSecondsLeft(RESEND_AFTER_SECONDS);
    } catch (error) {
      toastFailure(error, "发送失败");
    } finally {
      setSending(false);
    }
  };

  const label = sending ? "发送中…" : secondsLeft > 0 ? `${secondsLeft}s 后重发` : "获取验证码";
  return { send, sending, label, disabled: sending || secondsLeft > 0, notice, clearNotice: () => setNotice(null) };
}
