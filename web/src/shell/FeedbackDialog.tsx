import { useEffect, useRef, useState } from "react";
import { cloudFetch, failureMessage, getAuthSessionId } from "../ipc";
import { emitToast } from "../ipc/notices";
import { codePointCount, randomHex } from "../lib/text";
import { Spinner } from "./icons";
import { PickerDialog } from "./PickerDialog";

const MAX_FEEDBACK_CODE_POINTS = 2000;
const MAX_CONTACT_CODE_POINTS = 200;
const SEND_TIMEOUT_MS = 15_000;

interface FeedbackBody {
  request_id: string;
  message: string;
  contact: string | null;
}

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState("");
  const [contact, setContact] = useState("");
  const [sending, setSending] = useState(false);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const openedUnder = useRef(getAuthSessionId());
  // Kept so that a resend of the same words reuses its request id.
  const lastBody = useRef<FeedbackBody | null>(null);

  useEffect(() => {
    const onStorage = () => {
      if (getAuthSessionId() !== openedUnder.current) onClose();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [onClose]);

  const message = text.trim();
  const contactValue = contact.trim();
  const textCount = codePointCount(message);
  const contactTooLong = codePointCount(contactValue) > MAX_CONTACT_CODE_POINTS;
  const valid = textCount >= 1 && textCount <= MAX_FEEDBACK_CODE_POINTS && !contactTooLong;

  const submit = async () => {
    if (sending || !valid) return;
    const authSession = openedUnder.current;
    if (getAuthSessionId() !== authSession) {
      onClose();
      emitToast({ type: "error", message: "登录状态已变化，请重新打开反馈窗口" });
      return;
    }
    setSending(true);
    setErrorLine(null);
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), SEND_TIMEOUT_MS);
    const contactOrNull = contactValue === "" ? null : contactValue;
    const previous = lastBody.current;
    const body =
      previous && previous.message === message && previous.contact === contactOrNull
        ? previous
        : { request_id: randomHex(16), message, contact: contactOrNull };
    lastBody.current = body;
    try {
      const answer = await cloudFetch<{ has_contact?: unknown }>("/feedback", {
        method: "POST",
        body: JSON.stringify(body),
        signal: abort.signal,
      });
      if (getAuthSessionId() !== authSession) return;
      onClose();
      emitToast({
        type: "success",
        message: answer?.has_contact === true ? "反馈已提交，我们将会在3个工作日内回复" : "反馈已提交，感谢你的建议",
      });
    } catch (error) {
      if (getAuthSessionId() !== authSession) return;
      if ((error as { code?: unknown })?.code === "feedback_conflict") lastBody.current = null;
      setErrorLine(
        abort.signal.aborted
          ? "提交超时，请重试"
          : (failureMessage(error, "反馈提交失败，请稍后重试") ?? "反馈提交失败，请稍后重试"),
      );
    } finally {
      clearTimeout(timer);
      setSending(false);
    }
  };

  return (
    <PickerDialog title="反馈建议" saving={sending} onClose={onClose}>
      <form
        className="feedback-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="field">
          <label className="field-label" htmlFor="feedback-text">
            反馈内容
          </label>
          <textarea
            id="feedback-text"
            className="input textarea"
            required
            rows={6}
            placeholder="请描述你遇到的问题，或希望改进的地方"
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setErrorLine(null);
            }}
          />
          <p className={`field-counter${textCount > MAX_FEEDBACK_CODE_POINTS ? " is-over" : ""}`}>
            {textCount} / {MAX_FEEDBACK_CODE_POINTS}
          </p>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="feedback-contact">
            联系方式（选填）
          </label>
          <input
            id="feedback-contact"
            className={`input${contactTooLong ? " is-invalid" : ""}`}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={contactTooLong}
            placeholder="如希望收到回复，可留下微信、邮箱或手机号"
            value={contact}
            onChange={(e) => {
              setContact(e.target.value);
              setErrorLine(null);
            }}
          />
          {contactTooLong && <p className="field-error">联系方式最多 {MAX_CONTACT_CODE_POINTS} 字</p>}
        </div>
        {errorLine && (
          <p className="form-error" role="alert">
            {errorLine}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="btn btn-outline" disabled={sending} onClick={onClose}>
            取消
          </button>
          <button type="submit" className="btn btn-primary" disabled={!valid || sending}>
            {sending ? (
              <>
                <Spinner /> 提交中…
              </>
            ) : (
              "提交反馈"
            )}
          </button>
        </div>
      </form>
    </PickerDialog>
  );
}
