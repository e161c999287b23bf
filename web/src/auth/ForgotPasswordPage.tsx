import { useEffect, useRef, useState, type FormEvent } from "react";
import { Link, useNavigate } from "react-router-dom";
import { cloudFetch, MAX_PASSWORD_BYTES } from "../ipc";
import { emitToast } from "../ipc/notices";
import { codePointCount, utf8ByteLength } from "../lib/text";
import { toastFailure } from "../shell/notices";
import { PasswordField, SubmitButton } from "./AuthFields";
import { AuthCard } from "./AuthFrame";
import { CodeField, PhoneWithCodeField, SmsNotice } from "./SmsCodeField";
import { useSmsCode } from "./useSmsCode";

const MIN_PASSWORD_LENGTH = 6;
const BACK_TO_LOGIN_AFTER_MS = 700;

function passwordProblem(password: string, repeated: string): string | null {
  if (codePointCount(password) < MIN_PASSWORD_LENGTH) return "密码至少 6 位";
  if (utf8ByteLength(password) > MAX_PASSWORD_BYTES) return "密码不能超过 72 个 UTF-8 字节";
  if (password !== repeated) return "两次输入的密码不一致";
  return null;
}

// Resets the password only; the stored login is left as it is.
export function ForgotPasswordPage() {
  const navigate = useNavigate();
  const sms = useSmsCode("reset_password");
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [repeated, setRepeated] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting) return;
    sms.clearNotice();
    const problem = passwordProblem(password, repeated);
    if (problem) {
      emitToast({ type: "error", message: problem });
      return;
    }
    setSubmitting(true);
    try {
      await cloudFetch("/auth/password/reset", {
        method: "POST",
        body: JSON.stringify({ phone, code, new_password: password }),
      });
      emitToast({ type: "success", message: "密码已重置，请重新登录" });
      timer.current = setTimeout(() => navigate("/login"), BACK_TO_LOGIN_AFTER_MS);
    } catch (error) {
      toastFailure(error, "重置失败，请重试");
      setSubmitting(false);
    }
  };

  return (
    <AuthCard
      title="重置密码"
      description="验证手机号后设置新密码"
      footer={
        <>
          想起来了？<Link to="/login">直接登录</Link>
        </>
      }
    >
      <form className="auth-form" onSubmit={submit}>
        <PhoneWithCodeField id="reset-phone" phone={phone} onPhone={setPhone} sms={sms} />
        <CodeField id="reset-code" code={code} onCode={setCode} />
        <PasswordField
          id="reset-password"
          label="新密码"
          placeholder="至少 6 位"
          autoComplete="new-password"
          password={password}
          onPassword={setPassword}
        />
        <PasswordField
          id="reset-repeat"
          label="确认新密码"
          placeholder="再次输入新密码"
          autoComplete="new-password"
          password={repeated}
          onPassword={setRepeated}
        />
        <SubmitButton busy={submitting} label="重置密码" busyLabel="提交中…" />
        <SmsNotice notice={sms.notice} />
      </form>
    </AuthCard>
  );
}
