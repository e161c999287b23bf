import type { ReactNode } from "react";

// The dark backdrop shared by the account pages and the signed-out entry page.
export function AuthBackdrop({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div className={`auth-backdrop ${className}`}>
      <div className="auth-backdrop-picture" aria-hidden="true" />
      <div className="auth-backdrop-veil" aria-hidden="true" />
      <div className="auth-backdrop-content">{children}</div>
    </div>
  );
}

interface AuthCardProps {
  title: string;
  description: string;
  leaving?: boolean;
  children: ReactNode;
  footer: ReactNode;
}

export function AuthCard({ title, description, leaving = false, children, footer }: AuthCardProps) {
  return (
    <AuthBackdrop>
      <section className={`auth-card${leaving ? " is-leaving" : ""}`}>
        <header className="auth-card-header">
          <h1 className="auth-card-title">{title}</h1>
          <p className="auth-card-description">{description}</p>
        </header>
        {children}
        <p className="auth-card-footer">{footer}</p>
      </section>
      {leaving && <div className="auth-leave-layer" aria-hidden="true" />}
    </AuthBackdrop>
  );
}

interface FieldProps {
  id: string;
  label: string;
  children: ReactNode;
  aside?: ReactNode;
}

export function Field({ id, label, children, aside }: FieldProps) {
  return (
    <div className="field">
      <div className="field-label-row">
        <label htmlFor={id} className="field-label">
          {label}
        </label>
        {aside}
      </div>
      {children}
    </div>
  );
}
