import { Spinner } from "./icons";

export function PageLoader({ label }: { label?: string }) {
  return (
    <div className="page-loader" role="status">
      <Spinner className="spinner-lg" />
      {label && <p className="page-loader-label">{label}</p>}
    </div>
  );
}
