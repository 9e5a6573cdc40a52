"""The command-line tool's store under a home folder, laid out as the tool
writes it: each file replaced whole (written aside, then renamed over)."""
import json
import os
import pathlib
import tempfile


def replace_file(path, text):
    """`path` holds `text`, replaced in one step."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    handle, aside = tempfile.mkstemp(dir=path.parent, prefix=".tool.")
    with os.fdopen(handle, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(aside, path)


def point_context(home, server, context="dev", oidc=None):
    """The tool's file names `context`, the current one, on `server` (with
    the OIDC settings `oidc`, when given): how the tool re-points a context,
    before any login there."""
    settings = {"server": server}
    if oidc is not None:
        settings["oidc"] = oidc
    replace_file(pathlib.Path(home) / ".vedovoda" / "config",
                 json.dumps({"currentContext": context, "contexts": {context: settings}}))


def log_in(home, credentials, context="dev"):
    """The context's credential file holds `credentials`, as a login leaves
    it; None removes the file, as a logout does."""
    path = pathlib.Path(home) / ".vedovoda" / "credentials" / context
    if credentials is None:
        path.unlink(missing_ok=True)
    else:
        replace_file(path, credentials)


def write_tool_store(home, server, credentials, context="dev", oidc=None):
    """A store whose current context `context` names `server` (and the OIDC
    settings `oidc`, when given), with `credentials` as its credentials
    file's text; written again over an earlier one, as the tool re-points
    a context and logs in there."""
    point_context(home, server, context, oidc)
    log_in(home, credentials, context)
