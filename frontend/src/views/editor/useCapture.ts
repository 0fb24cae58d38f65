// The capture's pixels while the editor needs them. The editor window is hidden, not closed, and
// keeps its document; its pixels (60 MB for a 5K capture, twice over in the canvases drawn from
// them) it gives up once the window has been hidden for HIDDEN_HOLD_MS, and takes them again from
// the core when the window is shown or a command needs them.
import { useCallback, useEffect, useRef, useState } from "react";
import { loadShotPixels, release, type LoadedShot } from "../../page/hooks";

export const HIDDEN_HOLD_MS = 10_000;

export interface Capture {
  // Null while given up.
  image: HTMLCanvasElement | null;
  // The pixels, taken again first when they were given up.
  ready(): Promise<HTMLCanvasElement>;
}

export function useCapture(shot: LoadedShot<HTMLCanvasElement>): Capture {
  const [image, setImage] = useState<HTMLCanvasElement | null>(shot.image);
  const imageRef = useRef<HTMLCanvasElement | null>(shot.image);
  const loading = useRef<Promise<HTMLCanvasElement> | null>(null);
  const alive = useRef(true);

  const show = (next: HTMLCanvasElement | null) => {
    imageRef.current = next;
    setImage(next);
  };

  const ready = useCallback((): Promise<HTMLCanvasElement> => {
    if (imageRef.current !== null) return Promise.resolve(imageRef.current);
    loading.current ??= loadShotPixels(shot.info).then(
      (loaded) => {
        loading.current = null;
        if (!alive.current) {
          release(loaded);
          throw new Error("Editor geschlossen");
        }
        show(loaded.image);
        return loaded.image;
      },
      (error: unknown) => {
        loading.current = null;
        throw error;
      },
    );
    return loading.current;
  }, [shot]);

  useEffect(() => {
    alive.current = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const giveUp = () => {
      timer = null;
      const held = imageRef.current;
      if (held === null || loading.current !== null) return;
      show(null);
      release({ image: held, info: shot.info });
    };
    const onVisibility = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (document.hidden) {
        timer = setTimeout(giveUp, HIDDEN_HOLD_MS);
      } else if (imageRef.current === null) {
        ready().catch((error: unknown) => console.error(error));
      }
    };
    document.addEventListener("visibilitychange", onVisibility);
    onVisibility();
    return () => {
      alive.current = false;
      if (timer !== null) clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisibility);
      // What was taken again belongs to this hook; the shot's own canvas to the hook that loaded it.
      const held = imageRef.current;
      if (held !== null && held !== shot.image) release({ image: held, info: shot.info });
    };
  }, [shot, ready]);

  return { image, ready };
}
