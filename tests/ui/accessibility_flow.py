#!/usr/bin/env python3
"""One whole flow on the real program, driven as a screen reader user would through its
accessibility tree: criteria typed into the panels, the fit metric and automatic output changed
in the Settings window, a run, the results read back, the output files checked, and after the
window is closed the settings file checked.

Usage: accessibility_flow.py PROGRAM STRUCTURE_FILE (inside a session bus and an X display; see
accessibility_flow.sh). Exits 0 when the flow passes, 1 with a message when it does not.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

KEY_RETURN = 0xFF0D
STEP_TIMEOUT = 30.0
RUN_TIMEOUT = 180.0


class FlowFailure(Exception):
    pass


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise FlowFailure(f"timed out waiting for {what}")


def nodes(root):
    """Every node below root; list items are not walked (the model lists hold hundreds)."""
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        if node.getRole() == pyatspi.ROLE_LIST:
            continue
        stack.extend(child for child in node if child is not None)


def find(root, role, name):
    for node in nodes(root):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def need(root, role, name):
    return wait_for(f"{role} '{name}'", lambda: find(root, role, name))


def item_names(listbox):
    return [child.name for child in listbox if child is not None]


def press(node):
    node.queryAction().doAction(0)


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def enter(field, text):
    """Types into a criteria search box and presses Return, as the user does."""
    field.queryComponent().grabFocus()
    field.queryEditableText().setTextContents(text)
    time.sleep(0.5)
    pyatspi.Registry.generateKeyboardEvent(KEY_RETURN, None, pyatspi.KEY_SYM)


def comment_line(frame):
    for node in nodes(frame):
        if node.getRole() == pyatspi.ROLE_LABEL and node.description == "comment line":
            return node
    raise FlowFailure("no comment line")


def find_app(process):
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == process.pid:
                return app
        return None

    return wait_for("the program on the accessibility bus", probe)


def window(app, title):
    return wait_for(f"window '{title}'",
                    lambda: next((w for w in app if w is not None and w.name == title), None))


def flow(program, structure, work):
    shutil.copy(structure, work)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen([program, os.path.basename(structure)], cwd=work, env=env)
    try:
        app = find_app(process)
        main = window(app, "Kestrovan")
        for panel, text, line in (("central atom criteria", "Fe", "or Fe"),
                                  ("ligand atom criteria", "O", "or O")):
            enter(need(main, "text", panel + " search"), text)
            listbox = need(main, "list", panel)
            wait_for(f"'{line}' in the {panel}", lambda: item_names(listbox) == [line])

        press(need(main, "push button", "Settings"))
        settings = window(app, "Settings")
        press(need(settings, "radio button", "CS(h)M"))
        automatic = need(settings, "check box", "generate output files automatically")
        if not is_checked(automatic):
            press(automatic)
        wait_for("automatic output ticked", lambda: is_checked(automatic))
        press(need(settings, "push button", "save & close"))
        wait_for("the Settings window to close",
                 lambda: all(w is None or w.name != "Settings" for w in app))

        press(need(main, "push button", "Run"))
        line = comment_line(main)
        try:
            wait_for("the run's summary", lambda: line.name.startswith("Run successful."),
                     RUN_TIMEOUT)
        except FlowFailure:
            raise FlowFailure(f"the run ended with: {line.name}")
        results = item_names(need(main, "list", "results"))
        octahedra = [r for r in results if ">octahedron (" in r]
        if not octahedra or not all("): S = " in r for r in octahedra):
            raise FlowFailure(f"no octahedron fitted with S in the results: {results[:6]}")

        output = pathlib.Path(work) / "kestrovan_output"
        reports = sorted(output.glob("*.out")) if output.is_dir() else []
        if not reports:
            raise FlowFailure("the run wrote no report although output is automatic")
        if "'fit_metric': 'csm'" not in reports[0].read_text():
            raise FlowFailure(f"{reports[0].name} does not record the fit metric csm")
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            process.wait(STEP_TIMEOUT)
    stored = (pathlib.Path(work) / "settings.cfg").read_text()
    if "'fit_metric';'csm'" not in stored:
        raise FlowFailure("settings.cfg does not keep the fit metric csm")


def main():
    program, structure = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kv_a11y_") as work:
        try:
            flow(os.path.abspath(program), os.path.abspath(structure), work)
        except FlowFailure as failure:
            print(f"accessibility flow failed: {failure}", file=sys.stderr)
            return 1
    print("accessibility flow passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
