"""Reads and drives the program's window through the accessibility bus, as a screen reader does.

Run by the session tests with /usr/bin/python3 (Debian's python3-pyatspi). The first argument
names what to do; the result goes to standard output, one line per item:

  tree                      every object of the program: role|name|enabled|checked|showing|text
  toggle NAME               the check box NAME's "Toggle" action, then the tree
  focus NAME                gives the keyboard focus to the control NAME
  extents NAME              x y width height of the control NAME on the screen
  relations                 every object of the program: role|name|parent's role|parent's
                            name|its relations, each as TYPE:target role:target name, joined
                            by ";"
  set-text NAME TEXT        puts TEXT into the edit field NAME
  focus-watch SECONDS       prints "ready", then role|name of every object that takes the
                            focus (a menu's entries as the keyboard walks them) for SECONDS
  download URL SECONDS      types URL into the URL field, presses "Laden", and records every
                            change of the status bar's name and text until its text is
                            "Fertig." or SECONDS have passed: "name|TEXT" and "text|TEXT" lines,
                            then "final|TEXT"
  start-download URL        types URL into the URL field and presses "Laden", then ends at once
Exit status 2 when the program does not show on the bus within a minute.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "Vantrel"


def find_app():
    # The registry starts on the first request, which a loaded machine may answer late.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP_NAME and app.childCount > 0:
                return app
        time.sleep(0.2)
    print("the program does not show on the accessibility bus", file=sys.stderr)
    sys.exit(2)


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def text_of(obj):
    try:
        text = obj.queryText()
    except NotImplementedError:
        return ""
    return text.getText(0, -1)


def line(obj):
    states = obj.getState()
    return "|".join([
        obj.getRoleName(),
        obj.name,
        str(int(states.contains(pyatspi.STATE_ENABLED))),
        str(int(states.contains(pyatspi.STATE_CHECKED))),
        str(int(states.contains(pyatspi.STATE_SHOWING))),
        text_of(obj),
    ])


def find(app, name, roles=None):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for obj in walk(app):
            if (name is None or obj.name == name) and (roles is None or obj.getRole() in roles):
                return obj
        time.sleep(0.1)
    print("no control named " + str(name), file=sys.stderr)
    sys.exit(3)


def do_action(obj, action):
    actions = obj.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            actions.doAction(i)
            return
    print(obj.name + " has no action " + action, file=sys.stderr)
    sys.exit(3)


def relations_line(obj):
    parent = obj.parent
    relations = []
    for relation in obj.getRelationSet():
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            relations.append(pyatspi.relationToString(relation.getRelationType()) + ":" +
                             target.getRoleName() + ":" + target.name)
    return "|".join([obj.getRoleName(), obj.name,
                     parent.getRoleName() if parent is not None else "",
                     parent.name if parent is not None else "",
                     ";".join(sorted(relations))])


def print_tree(app):
    for obj in walk(app):
        print(line(obj))


def download(app, url, seconds):
    status = find(app, None, [pyatspi.ROLE_STATUS_BAR])
    edit = find(app, "URL", [pyatspi.ROLE_TEXT])
    button = find(app, "Laden", [pyatspi.ROLE_PUSH_BUTTON])
    events = []
    loop = GLib.MainLoop()

    def on_event(event):
        if event.source != status:
            return
        if event.type.startswith("object:property-change:accessible-name"):
            events.append("name|" + event.source.name)
        elif event.type.startswith("object:text-changed:insert"):
            events.append("text|" + str(event.any_data))
        if event.source.name in ("Fertig.", "Abgebrochen!"):
            GLib.timeout_add(1500, loop.quit)

    pyatspi.Registry.registerEventListener(
        on_event, "object:property-change:accessible-name", "object:text-changed:insert")
    edit.queryEditableText().setTextContents(url)
    do_action(button, "Press")
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    pyatspi.Registry.deregisterEventListener(
        on_event, "object:property-change:accessible-name", "object:text-changed:insert")
    for event in events:
        print(event)
    print("final|" + text_of(status))


def start_download(app, url):
    edit = find(app, "URL", [pyatspi.ROLE_TEXT])
    button = find(app, "Laden", [pyatspi.ROLE_PUSH_BUTTON])
    edit.queryEditableText().setTextContents(url)
    do_action(button, "Press")


def main():
    command = sys.argv[1]
    app = find_app()
    if command == "tree":
        print_tree(app)
    elif command == "toggle":
        do_action(find(app, sys.argv[2], [pyatspi.ROLE_CHECK_BOX]), "Toggle")
        time.sleep(0.3)
        print_tree(app)
    elif command == "focus":
        find(app, sys.argv[2]).queryComponent().grabFocus()
    elif command == "set-text":
        find(app, sys.argv[2]).queryEditableText().setTextContents(sys.argv[3])
    elif command == "relations":
        for obj in walk(app):
            print(relations_line(obj))
    elif command == "extents":
        box = find(app, sys.argv[2]).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(box.x, box.y, box.width, box.height)
    elif command == "focus-watch":
        loop = GLib.MainLoop()

        def on_focus(event):
            if event.detail1:
                print(event.source.getRoleName() + "|" + event.source.name, flush=True)

        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        GLib.timeout_add(int(float(sys.argv[2]) * 1000), loop.quit)
        GLib.idle_add(lambda: print("ready", flush=True) and False)
        loop.run()
    elif command == "start-download":
        start_download(app, sys.argv[2])
    elif command == "download":
        download(app, sys.argv[2], float(sys.argv[3]))
    else:
        print("unknown command " + command, file=sys.stderr)
        sys.exit(1)


main()
