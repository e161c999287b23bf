import { PhoneInput } from "./AuthFields";
import { Field } from "./AuthFrame";

interface PhoneWithCodeProps {
  id: string;
  phone: string;
  onPhone: (phone: string) => void;
  sms: { send: (phone: string) => void; label: string; disabled: boolean };
}

export function PhoneWithCodeField({ id, phone, onPhone, sms }: PhoneWithCodeProps) {
  return (
    <Field id={id} label="手机号">
      <div className="input-with-button">
        <PhoneInput id={id} phone={phone} onPhone={onPhone} />
        <button
          type="button"
          className="btn btn-outline code-button"
          disabled={sms.disabled}
          onClick={() => sms.send(phone)}
        >
          {sms.label}
        </button>
      </div>
    </Field>
  );
}

export function CodeField({ id, code, onCode }: { id: string; code: string; onCode: (code: string) => void }) {
  return (
    <Field id={id} label="验证码">
      <input
        id={id}
        className="input"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="6 位验证码"
        required
        value={code}
        onChange={(e) => onCode(e.target.value)}
      />
    </Field>
  );
}

export function SmsNotice({ notice }: { notice: string | null }) {
  if (!notice) return null;
  return (
    <p className="form-notice" role="status">
      {notice}
    </p>
  );
}
