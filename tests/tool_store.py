"""The command-line tool's store under a home folder, laid out as the tool
writes it."""
import json
import pathlib


def write_tool_store(home, server, credentials, context="dev", oidc=None):
    """A store whose current context `context` names `server` (and the OIDC
    settings `oidc`, when given), with `credentials` as its credentials
    file's text; written again over an earlier one, as the tool re-points
    a context and logs in there."""
    store = pathlib.Path(home) / ".vedovoda"
    (store / "credentials").mkdir(parents=True, exist_ok=True)
    settings = {"server": server}
    if oidc is not None:
        settings["oidc"] = oidc
    (store / "config").write_text(
        json.dumps({"currentContext": context, "contexts": {context: settings}}))
    (store / "credentials" / context).write_text(credentials)
