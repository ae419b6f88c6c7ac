// A command answered after its screen went away must not set state there.
import { useEffect, useRef } from 'react';

/** True from mount until unmount; callbacks check it after each await. */
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
