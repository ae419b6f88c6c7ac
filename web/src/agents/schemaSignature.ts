import { invoke } from '../lib/bridge';
import { textHashString } from '../lib/textHash';

/** Reads the mounted schema and answers its signature: the decimal hash of the schema text the Ask turn reads too. */
export async function readSchemaSignature(): Promise<string> {
  const answer = await invoke<unknown>('get_schema_info', {});
  return textHashString(typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2));
}
