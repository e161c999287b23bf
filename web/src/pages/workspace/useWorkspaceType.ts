import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { getProject } from "../../ipc/commands";
import { frameRoute } from "./workspaceTabs";

interface LoadedType {
  key: string;
  type: string;
}

// The project's type, read once per project; a project the workspace does not frame is sent on
// to the page that does. Null until the type is known for this key.
export function useWorkspaceType(key: string, projectId: string): string | null {
  const navigate = useNavigate();
  const [loaded, setLoaded] = useState<LoadedType | null>(null);

  useEffect(() => {
    let active = true;
    const settle = (type: string | null) => {
      if (!active) return;
      const route = frameRoute(projectId, type);
      if ("redirect" in route) navigate(route.redirect, { replace: true });
      else setLoaded({ key, type: route.type });
    };
    getProject(projectId).then(
      (project) => settle(project.type),
      () => settle(null),
    );
    return () => {
      active = false;
    };
  }, [key, projectId, navigate]);

  return loaded?.key === key ? loaded.type : null;
}
