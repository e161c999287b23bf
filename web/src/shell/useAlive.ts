import { useEffect, useRef } from "react";

// True while the component is shown; answers that arrive after it left are dropped.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
