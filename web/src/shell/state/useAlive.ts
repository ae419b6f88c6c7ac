import { useEffect, useRef } from 'react';

/** False once the component has unmounted: answers that arrive later are dropped. */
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
