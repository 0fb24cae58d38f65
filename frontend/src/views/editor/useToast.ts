// The toast at the bottom of the stage: one at a time, each shown for TOAST_MS; a newer one
// replaces the shown one and its timer.
import { useCallback, useEffect, useRef, useState } from "react";
import { TOAST_MS } from "./rules";

export function useToast(): [string | null, (text: string) => void] {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((text: string) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    setToast(text);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  return [toast, show];
}
