import { createContext, useContext } from 'react';
import type { Severity } from './toastQueue';

export type PushToast = (text: string, severity?: Severity) => void;

/** Filled by the frame's toast provider; screens push through useToast. */
export const ToastContext = createContext<PushToast | null>(null);

export function useToast(): PushToast {
  const v = useContext(ToastContext);
  if (!v) throw new Error('useToast must be used within ToastProvider');
  return v;
}
