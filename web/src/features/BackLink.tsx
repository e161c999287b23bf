import { Link } from "react-router-dom";
import { ChevronLeftIcon } from "./icons";
import "./features.css";

export function BackLink({ href, label }: { href: string; label: string }) {
  return (
    <Link className="back-link" to={href}>
      <ChevronLeftIcon />
      {label}
    </Link>
  );
}
