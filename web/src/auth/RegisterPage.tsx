import { useEffect, useState, type FormEvent } from "react";
import { Link } from "react-router-dom";
import { cloudFetch, MAX_PASSWORD_BYTES } from "../ipc";
import { emitToast } from "../ipc/notices";
import { utf8ByteLength } from "../lib/text";
import { toastFailure } from "../shell/notices";
import { PasswordField, SubmitButton } from "./AuthFields";
import { AuthCard, Field } from "./AuthFrame";
import { useAuth } from "./AuthProvider";
import { useLeaveToEntry } from "./useLeaveToEntry";
import { invitationHelp, readBenefits, registerDescription, type RegistrationBenefits } from "./registrationBenefits";
import { CodeField, PhoneWithCodeField, SmsNotice } from "./SmsCodeField";
import { useSmsCode } from "./useSmsCode";

const MAX_INVITATION_CODE_LENGTH = 64;

export function RegisterPage() {
  const { register } = useAuth();
  const { leaving, leave } = useLeaveToEntry();
  const sms = useSmsCode("register");
  const [benefits, setBenefits] = useState<RegistrationBenefits | null>(null);
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [nickname, setNickname] = useState("");
  const [invitation, setInvitation] = useState("");
  const [submitting, setSubmitting] = useState(false);

  useEffect(() => {
    const abort = new AbortController();
    cloudFetch("/auth/registration-benefits", { signal: abort.signal })
      .then((answer) => setBenefits(readBenefits(answer)))
      .catch(() => undefined);
    return () => abort.abort();
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting || leaving) return;
    sms.clearNotice();
    if (utf8ByteLength(password) > MAX_PASSWORD_BYTES) {
      emitToast({ type: "error", message: "密码不能超过 72 个 UTF-8 字节" });
      return;
    }
    setSubmitting(true);
    try {
      await register({
        phone,
        code,
        password,
        nickname: nickname === "" ? null : nickname,
        invitation_code: invitation.trim() || null,
      });
      leave();
    } catch (error) {
      toastFailure(error, "注册失败，请重试");
      setSubmitting(false);
    }
  };

  return (
    <AuthCard
      title="创建账号"
      description={registerDescription(benefits)}
      leaving={leaving}
      footer={
        <>
          已有账号？<Link to="/login">直接登录</Link>
        </>
      }
    >
      <form className="auth-form" onSubmit={submit}>
        <PhoneWithCodeField id="register-phone" phone={phone} onPhone={setPhone} sms={sms} />
        <CodeField id="register-code" code={code} onCode={setCode} />
        <PasswordField
          id="register-password"
          label="设置密码"
          placeholder="至少 6 位"
          autoComplete="new-password"
          password={password}
          onPassword={setPassword}
        />
        <Field id="register-nickname" label="昵称（可选）">
          <input
            id="register-nickname"
            className="input"
            autoComplete="nickname"
            placeholder="给自己起个名字"
            value={nickname}
            onChange={(e) => setNickname(e.target.value)}
          />
        </Field>
        <Field id="register-invitation" label="邀请码（可选）">
          <input
            id="register-invitation"
            className="input"
            placeholder="请输入销售提供的 8 位邀请码"
            maxLength={MAX_INVITATION_CODE_LENGTH}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="characters"
            spellCheck={false}
            value={invitation}
            onChange={(e) => setInvitation(e.target.value.trim().toUpperCase())}
          />
          <p className="field-help">{invitationHelp(benefits)}</p>
        </Field>
        <SubmitButton busy={submitting} label="注册并开始" busyLabel="注册中…" />
        <SmsNotice notice={sms.notice} />
      </form>
    </AuthCard>
  );
}
