import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";

const LEAVE_AFTER_MS = 650;

// Fades the card out over a dark layer, then lands on the entry page.
export function useLeaveToEntry() {
  const navigate = useNavigate();
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const leave = () => {
    setLeaving(true);
    timer.current = setTimeout(() => navigate("/"), LEAVE_AFTER_MS);
  };
  return { leaving, leave };
}
