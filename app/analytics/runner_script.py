import contextlib
import io
import os
import json
import linecache
import math
import multiprocessing
import queue as queue_module
import sys
import time
import traceback

try:
    import pandas as _pd
except Exception:
    _pd = None

ROW_LIMIT = 500
CELL_NAME = "<cell>"


def _die_with_parent():
    # The worker goes when the harness goes, however the harness ends.
    try:
        import ctypes
        import signal
        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
    except Exception:
        pass


def _keep_orphans():
    # What the worker starts and leaves behind comes to the harness, not to
    # the system's first process, so it is still found below the harness.
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(36, 1)  # PR_SET_CHILD_SUBREAPER
    except Exception:
        pass


def _descendants(root):
    children = {}
    try:
        names = os.listdir("/proc")
    except OSError:
        return []
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(name), "rb") as fh:
                stat = fh.read().decode("ascii", "replace")
        except OSError:
            continue
        # "pid (name) state ppid ...": the name may hold spaces and parentheses.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            children.setdefault(int(fields[1]), []).append(int(name))
    found, pending = [], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def _signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def _kill_descendants():
    # Stopped first, a few rounds, so that none forks past the walk.
    import signal
    seen = set()
    for _ in range(3):
        fresh = [p for p in _descendants(os.getpid()) if p not in seen]
        if not fresh:
            break
        _signal_all(fresh, signal.SIGSTOP)
        seen.update(fresh)
    seen.update(_descendants(os.getpid()))
    _signal_all(seen, signal.SIGKILL)


def _user_traceback(exc):
    # Only the user's frames and those of the libraries it called: the
    # harness's own frames (the exec call, the table helpers) are left out.
    # An error of the harness itself, with no frame of the user's, is shown whole.
    own = os.path.abspath(__file__)
    te = traceback.TracebackException(type(exc), exc, exc.__traceback__)
    if not any(f.filename == CELL_NAME for f in te.stack):
        if isinstance(exc, SyntaxError) and exc.filename == CELL_NAME:
            return "".join(te.format_exception_only())
        return "".join(te.format())
    seen = set()
    link = te
    while link is not None and id(link) not in seen:
        seen.add(id(link))
        link.stack = traceback.StackSummary.from_list([f for f in link.stack if f.filename != own])
        link = link.__cause__ or link.__context__
    return "".join(te.format())


def _coerce_rows(rows, limit=ROW_LIMIT):
    if not isinstance(rows, list):
        return []
    return rows[:limit]


def _json_safe(v):
    if v is None or isinstance(v, (str, bool, int)):
        return v
    if isinstance(v, float):
        # Non-finite floats have no JSON form; they travel as null.
        return v if math.isfinite(v) else None
    if isinstance(v, dict):
        return {str(k): _json_safe(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_json_safe(x) for x in v]
    if hasattr(v, "isoformat"):
        try:
            return v.isoformat()
        except Exception:
            pass
    if hasattr(v, "item"):
        try:
            return _json_safe(v.item())
        except Exception:
            pass
    return str(v)


def _rows_to_dicts(columns, rows):
    out = []
    for row in rows:
        if not isinstance(row, list):
            continue
        item = {}
        for i, value in enumerate(row):
            key = columns[i] if i < len(columns) else "c{}".format(i + 1)
            item[key] = _json_safe(value)
        out.append(item)
    return out


def _from_dict_rows(name, data):
    if not data:
        return {"name": name, "columns": [], "rows": [], "row_count": 0}
    columns = []
    for row in data:
        if isinstance(row, dict):
            for key in row.keys():
                if str(key) not in columns:
                    columns.append(str(key))
    rows = []
    for row in data:
        if isinstance(row, dict):
            text_keyed = {str(k): v for k, v in row.items()}
            rows.append([_json_safe(text_keyed.get(c)) for c in columns])
        else:
            rows.append([None for _ in columns])
    return {"name": name, "columns": columns, "rows": _coerce_rows(rows), "row_count": len(rows)}


def _normalize_result_table(name, result):
    if _pd is not None and isinstance(result, _pd.DataFrame):
        columns = [str(c) for c in result.columns]
        rows = [[_json_safe(v) for v in row] for row in result.values.tolist()]
        return {"name": name, "columns": columns, "rows": _coerce_rows(rows), "row_count": len(rows)}
    if isinstance(result, list) and result and isinstance(result[0], dict):
        return _from_dict_rows(name, result)
    if isinstance(result, list) and result and isinstance(result[0], list):
        kept = [r for r in result if isinstance(r, list)]
        width = max(len(r) for r in kept)
        columns = ["c{}".format(i + 1) for i in range(width)]
        rows = [[_json_safe(v) for v in r] + [None] * (width - len(r)) for r in kept]
        return {"name": name, "columns": columns, "rows": _coerce_rows(rows), "row_count": len(kept)}
    if isinstance(result, list):
        rows = [[_json_safe(v)] for v in result]
        return {"name": name, "columns": ["value"], "rows": _coerce_rows(rows), "row_count": len(result)}
    if isinstance(result, dict):
        columns = [str(k) for k in result.keys()]
        return {"name": name, "columns": columns, "rows": [[_json_safe(v) for v in result.values()]], "row_count": 1}
    return {"name": name, "columns": ["value"], "rows": [[_json_safe(result)]], "row_count": 1}


def _note_truncation(table, state):
    if table["row_count"] > len(table["rows"]):
        state["truncated"] = True
        state["warnings"].append(
            "Output table '{}' was truncated to {} rows.".format(table["name"], len(table["rows"])))


def _run_user(out_queue, code_path, payload_path, parent_pid):
    _die_with_parent()
    if os.getppid() != parent_pid:
        return
    stdout_buf = io.StringIO()
    stderr_buf = io.StringIO()
    state = {"tables": [], "artifacts": [], "warnings": [], "timed_out": False, "truncated": False}
    try:
        with open(payload_path, "r", encoding="utf-8") as fh:
            payload = json.load(fh)
        bindings = payload.get("bindings") or {}
        input_columns = bindings.get("columns") or []
        input_rows = bindings.get("rows") or []
        dataset_refs = payload.get("dataset_refs") or []
        table_bindings = payload.get("table_bindings") or {}
        schema_catalog = payload.get("schema_catalog") or {}

        def list_tables():
            if isinstance(table_bindings, dict) and table_bindings:
                return sorted(table_bindings.keys())
            return list(dataset_refs)

        def describe_table(name):
            for table in (schema_catalog.get("tables") or []):
                if str(table.get("name", "")).lower() == str(name).lower():
                    return table
            if name in table_bindings:
                binding = table_bindings[name] or {}
                return {"name": name,
                        "columns": [{"name": c, "data_type": "unknown"} for c in (binding.get("columns") or [])]}
            return None

        def load_table(name, limit=1000, columns=None, as_df=True):
            if name not in table_bindings:
                raise ValueError("Table '{}' not preloaded in this session.".format(name))
            binding = table_bindings[name] or {}
            cols = list(binding.get("columns") or [])
            rows = [r for r in (binding.get("rows") or [])]
            if columns is not None:
                wanted = [c for c in columns if c in cols]
                positions = [cols.index(c) for c in wanted]
                rows = [[(r[p] if isinstance(r, list) and p < len(r) else None) for p in positions] for r in rows]
                cols = wanted
            limit = int(limit)
            rows = rows[:max(limit, 0)]
            if as_df and _pd is not None:
                try:
                    return _pd.DataFrame(rows, columns=cols)
                except Exception:
                    pass
            return _rows_to_dicts(cols, rows)

        frame = None
        if _pd is not None:
            try:
                frame = _pd.DataFrame(input_rows, columns=input_columns if input_columns else None)
            except Exception:
                frame = None

        env = {
            "__name__": "__main__",
            "input_columns": input_columns,
            "input_rows": input_rows,
            "dataset_refs": dataset_refs,
            "schema_catalog": schema_catalog,
            "list_tables": list_tables,
            "describe_table": describe_table,
            "load_table": load_table,
            "result_tables": [],
            "result": None,
            "df": frame,
        }
        if _pd is not None:
            env["pd"] = _pd

        with contextlib.redirect_stdout(stdout_buf), contextlib.redirect_stderr(stderr_buf):
            with open(code_path, "r", encoding="utf-8") as fh:
                source = fh.read()
            linecache.cache[CELL_NAME] = (len(source), None, source.splitlines(True), CELL_NAME)
            compiled = compile(source, CELL_NAME, "exec")
            exec(compiled, env, env)

        for idx, entry in enumerate(env.get("result_tables") or []):
            if isinstance(entry, dict) and "columns" in entry and "rows" in entry:
                name = entry.get("name")
                name = str(name) if name else "table_{}".format(idx + 1)
                all_rows = entry.get("rows") or []
                clipped = _coerce_rows(all_rows)
                table = {"name": name,
                         "columns": [str(c) for c in entry.get("columns") or []],
                         "rows": [_json_safe(r) for r in clipped],
                         "row_count": len(all_rows) if isinstance(all_rows, list) else 0}
            else:
                table = _normalize_result_table("table_{}".format(idx + 1), entry)
            state["tables"].append(table)
            _note_truncation(table, state)

        if not state["tables"] and env.get("result") is not None:
            table = _normalize_result_table("result", env["result"])
            state["tables"].append(table)
            _note_truncation(table, state)
    except Exception as exc:
        stderr_buf.write(_user_traceback(exc))

    out_queue.put({
        "stdout": stdout_buf.getvalue(),
        "stderr": stderr_buf.getvalue(),
        "artifacts": state["artifacts"],
        "tables": state["tables"],
        "timed_out": state["timed_out"],
        "truncated": state["truncated"],
        "warnings": state["warnings"],
    })


def _fixed_result(stderr, timed_out, warnings):
    return {"stdout": "", "stderr": stderr, "artifacts": [], "tables": [],
            "timed_out": timed_out, "truncated": False, "warnings": warnings}


def main():
    code_path, payload_path, output_path, limit_ms = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    _keep_orphans()
    out_queue = multiprocessing.Queue()
    worker = multiprocessing.Process(target=_run_user, args=(out_queue, code_path, payload_path, os.getpid()))
    worker.start()
    deadline = time.monotonic() + max(limit_ms, 1) / 1000.0
    result = None
    # Take the result off the queue while waiting: a worker blocks on exit
    # until its queued data is read, so a large result must not look like a
    # time-out.
    while result is None:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        try:
            result = out_queue.get(timeout=min(remaining, 0.05))
        except queue_module.Empty:
            if not worker.is_alive():
                try:
                    result = out_queue.get(timeout=0.05)
                except queue_module.Empty:
                    break
    if result is None and worker.is_alive():
        # The worker goes together with all it started, while they are still
        # found below it.
        _kill_descendants()
        worker.terminate()
        worker.join(0.5)
        if worker.is_alive():  # it ignores SIGTERM
            worker.kill()
            worker.join(1)
        result = _fixed_result("Execution timed out.", True, ["Execution timed out before completion."])
    else:
        worker.join(1)
        if worker.is_alive():  # delivered, but lingers on (a thread of the user's)
            worker.kill()
            worker.join(1)
        if result is None:
            result = _fixed_result("No execution output.", False, [])
    # Nothing the code started outlives the run.
    _kill_descendants()
    with open(output_path, "w", encoding="utf-8") as fh:
        json.dump(_json_safe(result), fh, allow_nan=False)


if __name__ == "__main__":
    main()
