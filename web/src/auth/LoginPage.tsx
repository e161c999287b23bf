import { useState, type FormEvent } from "react";
import { Link } from "react-router-dom";
import { toastFailure } from "../shell/notices";
import { PasswordField, PhoneInput, SubmitButton } from "./AuthFields";
import { AuthCard, Field } from "./AuthFrame";
import { useAuth } from "./AuthProvider";
import { useLeaveToEntry } from "./useLeaveToEntry";

export function LoginPage() {
  const { login } = useAuth();
  const { leaving, leave } = useLeaveToEntry();
  const [phone, setPhone] = useState("");
  const [password, setPassword] = useState("");
  const [submitting, setSubmitting] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting || leaving) return;
    setSubmitting(true);
    try {
      await login(phone, password);
      leave();
    } catch (error) {
      toastFailure(error, "登录失败，请重试");
      setSubmitting(false);
    }
  };

  return (
    <AuthCard
      title="欢迎回来"
      description="登录你的 Mirevale"
      leaving={leaving}
      footer={
        <>
          还没有账号？<Link to="/register">立即注册</Link>
        </>
      }
    >
      <form className="auth-form" onSubmit={submit}>
        <Field id="login-phone" label="手机号">
          <PhoneInput id="login-phone" phone={phone} onPhone={setPhone} />
        </Field>
        <PasswordField
          id="login-password"
          label="密码"
          placeholder="请输入密码"
          autoComplete="current-password"
          password={password}
          onPassword={setPassword}
          aside={
            <Link className="field-aside-link" to="/forgot-password">
              忘记密码？
            </Link>
          }
        />
        <SubmitButton busy={submitting} label="登录" busyLabel="登录中…" />
      </form>
    </AuthCard>
  );
}
