import type { ReactNode } from "react";
import { Field } from "./AuthFrame";

export function PhoneInput({ id, phone, onPhone }: { id: string; phone: string; onPhone: (phone: string) => void }) {
  return (
    <input
      id={id}
      className="input"
      type="tel"
      inputMode="tel"
      autoComplete="tel"
      placeholder="请输入手机号"
      required
      value={phone}
      onChange={(e) => onPhone(e.target.value)}
    />
  );
}

interface PasswordFieldProps {
  id: string;
  label: string;
  placeholder: string;
  autoComplete: "current-password" | "new-password";
  password: string;
  onPassword: (password: string) => void;
  aside?: ReactNode;
}

export function PasswordField({
  id,
  label,
  placeholder,
  autoComplete,
  password,
  onPassword,
  aside,
}: PasswordFieldProps) {
  return (
    <Field id={id} label={label} aside={aside}>
      <input
        id={id}
        className="input"
        type="password"
        autoComplete={autoComplete}
        placeholder={placeholder}
        required
        value={password}
        onChange={(e) => onPassword(e.target.value)}
      />
    </Field>
  );
}

export function SubmitButton({ busy, label, busyLabel }: { busy: boolean; label: string; busyLabel: string }) {
  return (
    <button type="submit" className="btn btn-primary btn-block" disabled={busy}>
      {busy ? busyLabel : label}
    </button>
  );
}
