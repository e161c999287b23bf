import { Navigate } from "react-router-dom";
import { useAuth } from "../auth/AuthProvider";
import { PageHeader } from "../shell/PageHeader";
import { PageLoader } from "../shell/PageLoader";

// Holds the projects route until the projects page itself lands.
export function ProjectsPage() {
  const { user, loading } = useAuth();
  if (loading) return <PageLoader />;
  if (!user) return <Navigate to="/login" replace />;
  return (
    <div className="page">
      <PageHeader title="项目" />
    </div>
  );
}
