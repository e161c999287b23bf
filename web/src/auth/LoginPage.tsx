import { useState, type FormEvent } from "react";
import { Link } from "react-router-dom";
import { toastFailure } from "../shell/notices";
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
          <input
            id="login-phone"
            className="input"
            type="tel"
            inputMode="tel"
            autoComplete="tel"
            placeholder="请输入手机号"
            required
            value={phone}
            onChange={(e) => setPhone(e.target.value)}
          />
        </Field>
        <Field
          id="login-password"
          label="密码"
          aside={
            <Link className="field-aside-link" to="/forgot-password">
              忘记密码？
            </Link>
          }
        >
          <input
            id="login-password"
            className="input"
            type="password"
            autoComplete="current-password"
            placeholder="请输入密码"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </Field>
        <button type="submit" className="btn btn-primary btn-block" disabled={submitting}>
          {submitting ? "登录中…" : "登录"}
        </button>
      </form>
    </AuthCard>
  );
}
