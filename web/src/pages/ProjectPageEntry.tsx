import type { ReactNode } from "react";
import { useSearchParams } from "react-router-dom";
import { useAuth } from "../auth/AuthProvider";
import { SignedInOnly } from "./library/SignedInOnly";

// A project page opens for a signed-in user; the id in the address names the project, if any.
export function ProjectPageEntry({ open }: { open: (userId: string, projectId: string | null) => ReactNode }) {
  const { user } = useAuth();
  const [search] = useSearchParams();
  return <SignedInOnly>{user && open(user.id, search.get("id"))}</SignedInOnly>;
}
