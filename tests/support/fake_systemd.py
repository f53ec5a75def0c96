#!/usr/bin/python3
"""A stand-in for systemd's service manager (org.freedesktop.systemd1) on a private D-Bus bus.

It speaks the part of systemd's D-Bus interface that HalvynInterface uses, with systemd's
signatures and error names: Manager.ListUnits, ListUnitFiles, GetUnit, LoadUnit, StartUnit,
StopUnit, Reload, Enable/Disable/Mask/UnmaskUnitFiles and the Version property; units with the
Unit properties Id, Description, LoadState, ActiveState, SubState, CanStop, UnitFileState, Job,
RequiredBy, BoundBy, RequisiteOf and the Service properties ExecStart and User; job objects.

Time is simulated: a start or stop runs through a script of steps (ActiveState, SubState,
whether the unit still has a job), and every GetAll of a unit's properties moves it one step on.
So a test decides exactly how many polls a start takes, and nothing waits on a clock.

Units come from two places: the test adds them (loaded, as systemd lists them), and unit files
in the folder given by --unit-dir (installed; loaded on LoadUnit, as after a daemon-reload).

Test control interface org.halvyn.Test.Systemd on /org/freedesktop/systemd1: AddUnit,
SetScript, SetUnitDir, Calls, Reset.

Run it under dbus-run-session: it prints the bus address on its first line of output, and ends
when its standard input closes (the test is gone) or the bus goes away.
"""

import argparse
import configparser
import os
import shlex
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.systemd1'
ROOT = '/org/freedesktop/systemd1'
MANAGER = 'org.freedesktop.systemd1.Manager'
UNIT = 'org.freedesktop.systemd1.Unit'
SERVICE = 'org.freedesktop.systemd1.Service'
JOB = 'org.freedesktop.systemd1.Job'
PROPERTIES = 'org.freedesktop.DBus.Properties'
CONTROL = 'org.halvyn.Test.Systemd'

DEFAULT_SCRIPTS = {
    'start': [('activating', 'start', True), ('active', 'running', False)],
    'stop': [('deactivating', 'stop-sigterm', True), ('inactive', 'dead', False)],
}


class SystemdError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def escape_path(name):
    """systemd's object path escaping: every byte but [A-Za-z0-9] as _xx."""
    out = []
    for ch in name.encode():
        c = chr(ch)
        out.append(c if c.isalnum() and ch < 128 else '_%02x' % ch)
    return ''.join(out)


class Job(dbus.service.Object):
    def __init__(self, bus, job_id, unit, job_type):
        self.path = f'{ROOT}/job/{job_id}'
        super().__init__(bus, self.path)
        self.job_id = job_id
        self.unit = unit
        self.job_type = job_type

    def props(self):
        return {
            'Id': dbus.UInt32(self.job_id),
            'Unit': dbus.Struct((self.unit.name, dbus.ObjectPath(self.unit.path)), signature='so'),
            'JobType': self.job_type,
            'State': 'running',
        }

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self.props() if interface == JOB else {}


class Unit(dbus.service.Object):
    def __init__(self, bus, manager, name, props):
        self.path = f'{ROOT}/unit/{escape_path(name)}'
        super().__init__(bus, self.path)
        self.manager = manager
        self.name = name
        self.description = props.get('Description', name)
        self.load_state = props.get('LoadState', 'loaded')
        self.active_state = props.get('ActiveState', 'inactive')
        self.sub_state = props.get('SubState', 'dead')
        self.can_stop = bool(props.get('CanStop', True))
        self.unit_file_state = props.get('UnitFileState', 'disabled')
        self.exec_start = list(props.get('ExecStart', []))
        self.user = props.get('User', '')
        self.required_by = list(props.get('RequiredBy', []))
        self.job = None
        self.pending = []  # steps still to come, one per status read
        self.scripts = dict(DEFAULT_SCRIPTS)

    def run(self, operation, job_type):
        steps = list(self.scripts[operation])
        self.job = self.manager.new_job(self, job_type)
        self.apply(steps.pop(0))
        self.pending = steps

    def apply(self, step):
        self.active_state, self.sub_state, has_job = step
        if not has_job and self.job is not None:
            self.manager.end_job(self.job)
            self.job = None

    def tick(self):
        if self.pending:
            self.apply(self.pending.pop(0))

    def unit_props(self):
        job = (self.job.job_id, self.job.path) if self.job else (0, '/')
        return {
            'Id': self.name,
            'Names': dbus.Array([self.name], signature='s'),
            'Description': self.description,
            'LoadState': self.load_state,
            'ActiveState': self.active_state,
            'SubState': self.sub_state,
            'CanStop': dbus.Boolean(self.can_stop),
            'CanStart': dbus.Boolean(True),
            'UnitFileState': self.unit_file_state,
            'Job': dbus.Struct((dbus.UInt32(job[0]), dbus.ObjectPath(job[1])), signature='uo'),
            'RequiredBy': dbus.Array(self.required_by, signature='s'),
            'BoundBy': dbus.Array([], signature='s'),
            'RequisiteOf': dbus.Array([], signature='s'),
        }

    def service_props(self):
        exec_start = dbus.Array([], signature='(sasbttttuii)')
        if self.exec_start:
            exec_start.append(dbus.Struct(
                (self.exec_start[0], dbus.Array(self.exec_start, signature='s'), False,
                 dbus.UInt64(0), dbus.UInt64(0), dbus.UInt64(0), dbus.UInt64(0),
                 dbus.UInt32(0), dbus.Int32(0), dbus.Int32(0)),
                signature='sasbttttuii'))
        return {'ExecStart': exec_start, 'User': self.user, 'Type': 'simple'}

    def props_of(self, interface):
        if interface == UNIT:
            return self.unit_props()
        if interface == SERVICE:
            return self.service_props()
        raise SystemdError('org.freedesktop.DBus.Error.UnknownInterface',
                           f'Unknown interface {interface}.')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        props = self.props_of(interface)
        if name not in props:
            raise SystemdError('org.freedesktop.DBus.Error.UnknownProperty',
                               f'Unknown property {name}.')
        return props[name]

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface == UNIT:
            self.tick()
        return self.props_of(interface)


class Manager(dbus.service.Object):
    def __init__(self, bus, unit_dir):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.initial_unit_dir = unit_dir
        self.reset()

    def reset(self):
        for unit in getattr(self, 'units', {}).values():
            unit.remove_from_connection()
        for job in getattr(self, 'jobs', {}).values():
            job.remove_from_connection()
        self.unit_dir = self.initial_unit_dir
        self.units = {}
        self.jobs = {}
        self.next_job = 1
        self.calls = []

    # Jobs -------------------------------------------------------------------------------
    def new_job(self, unit, job_type):
        job = Job(self.bus, self.next_job, unit, job_type)
        self.next_job += 1
        self.jobs[job.job_id] = job
        self.JobNew(dbus.UInt32(job.job_id), dbus.ObjectPath(job.path), unit.name)
        return job

    def end_job(self, job):
        job.remove_from_connection()
        del self.jobs[job.job_id]
        self.JobRemoved(dbus.UInt32(job.job_id), dbus.ObjectPath(job.path), job.unit.name, 'done')

    @dbus.service.signal(MANAGER, signature='uos')
    def JobNew(self, job_id, path, unit):
        pass

    @dbus.service.signal(MANAGER, signature='uoss')
    def JobRemoved(self, job_id, path, unit, result):
        pass

    # Unit files ---------------------------------------------------------------------------
    def unit_files(self):
        if not self.unit_dir or not os.path.isdir(self.unit_dir):
            return {}
        return {f: os.path.join(self.unit_dir, f) for f in sorted(os.listdir(self.unit_dir))
                if f.endswith('.service') and not f.startswith('.')}

    def load_file(self, name, path):
        parser = configparser.ConfigParser(interpolation=None, strict=False)
        parser.optionxform = str
        parser.read(path)
        props = {'Description': parser.get('Unit', 'Description', fallback=name),
                 'UnitFileState': 'disabled' if parser.has_section('Install') else 'static'}
        exec_start = parser.get('Service', 'ExecStart', fallback='')
        if exec_start:
            props['ExecStart'] = shlex.split(exec_start)
        return props

    def unit(self, name, load=False):
        name = str(name)
        if name in self.units:
            return self.units[name]
        files = self.unit_files()
        if load and name in files:
            self.units[name] = Unit(self.bus, self, name, self.load_file(name, files[name]))
            return self.units[name]
        if load:
            self.units[name] = Unit(self.bus, self, name, {'LoadState': 'not-found'})
            return self.units[name]
        raise SystemdError('org.freedesktop.systemd1.NoSuchUnit', f'Unit {name} not loaded.')

    def found(self, name):
        unit = self.unit(name, load=True)
        if unit.load_state == 'not-found':
            raise SystemdError('org.freedesktop.systemd1.NoSuchUnit', f'Unit {name} not found.')
        if unit.load_state == 'masked':
            raise SystemdError('org.freedesktop.systemd1.UnitMasked', f'Unit {name} is masked.')
        return unit

    # Manager methods ----------------------------------------------------------------------
    @dbus.service.method(MANAGER, in_signature='', out_signature='a(ssssssouso)')
    def ListUnits(self):
        self.calls.append('ListUnits')
        out = dbus.Array([], signature='(ssssssouso)')
        for unit in self.units.values():
            job = unit.job
            out.append(dbus.Struct((
                unit.name, unit.description, unit.load_state, unit.active_state, unit.sub_state,
                '', dbus.ObjectPath(unit.path), dbus.UInt32(job.job_id if job else 0),
                job.job_type if job else '', dbus.ObjectPath(job.path if job else '/')),
                signature='ssssssouso'))
        return out

    @dbus.service.method(MANAGER, in_signature='', out_signature='a(ss)')
    def ListUnitFiles(self):
        self.calls.append('ListUnitFiles')
        out = dbus.Array([], signature='(ss)')
        for name, path in self.unit_files().items():
            state = self.units[name].unit_file_state if name in self.units else \
                self.load_file(name, path)['UnitFileState']
            out.append(dbus.Struct((path, state), signature='ss'))
        return out

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def GetUnit(self, name):
        return dbus.ObjectPath(self.unit(name).path)

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def LoadUnit(self, name):
        self.calls.append(f'LoadUnit {name}')
        return dbus.ObjectPath(self.unit(name, load=True).path)

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StartUnit(self, name, mode):
        self.calls.append(f'StartUnit {name} {mode}')
        unit = self.found(name)
        if unit.active_state in ('active', 'reloading'):
            # systemd completes a start of a running unit at once, as a job with nothing to do.
            job = self.new_job(unit, 'start')
            GLib.idle_add(lambda: self.end_job(job) and False)
            return dbus.ObjectPath(job.path)
        unit.run('start', 'start')
        return dbus.ObjectPath(unit.job.path if unit.job else '/')

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StopUnit(self, name, mode):
        self.calls.append(f'StopUnit {name} {mode}')
        unit = self.found(name)
        if not unit.can_stop:
            raise SystemdError('org.freedesktop.systemd1.OnlyByDependency',
                               f'Operation refused, unit {name} may be requested by '
                               'dependency only (it is configured to refuse manual start/stop).')
        if unit.active_state in ('inactive', 'failed'):
            job = self.new_job(unit, 'stop')
            GLib.idle_add(lambda: self.end_job(job) and False)
            return dbus.ObjectPath(job.path)
        unit.run('stop', 'stop')
        return dbus.ObjectPath(unit.job.path if unit.job else '/')

    @dbus.service.method(MANAGER, in_signature='', out_signature='')
    def Reload(self):
        self.calls.append('Reload')
        files = self.unit_files()
        for name in list(self.units):
            unit = self.units[name]
            if name in files and unit.load_state != 'masked':
                props = self.load_file(name, files[name])
                unit.description = props['Description']
                unit.exec_start = props.get('ExecStart', [])
                unit.load_state = 'loaded'

    def set_file_state(self, names, state, call):
        self.calls.append(f'{call} {" ".join(names)}')
        for name in names:
            self.unit(name, load=True).unit_file_state = state
        return dbus.Array([], signature='(sss)')

    @dbus.service.method(MANAGER, in_signature='asbb', out_signature='ba(sss)')
    def EnableUnitFiles(self, names, runtime, force):
        return (False, self.set_file_state(names, 'enabled', 'EnableUnitFiles'))

    @dbus.service.method(MANAGER, in_signature='asb', out_signature='a(sss)')
    def DisableUnitFiles(self, names, runtime):
        return self.set_file_state(names, 'disabled', 'DisableUnitFiles')

    @dbus.service.method(MANAGER, in_signature='asbb', out_signature='a(sss)')
    def MaskUnitFiles(self, names, runtime, force):
        return self.set_file_state(names, 'masked', 'MaskUnitFiles')

    @dbus.service.method(MANAGER, in_signature='asb', out_signature='a(sss)')
    def UnmaskUnitFiles(self, names, runtime):
        return self.set_file_state(names, 'disabled', 'UnmaskUnitFiles')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == MANAGER and name == 'Version':
            return 'stand-in'
        raise SystemdError('org.freedesktop.DBus.Error.UnknownProperty',
                           f'Unknown property {name}.')

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'Version': 'stand-in'} if interface == MANAGER else {}

    # Test control --------------------------------------------------------------------------
    @dbus.service.method(CONTROL, in_signature='sa{sv}', out_signature='')
    def AddUnit(self, name, props):
        if name in self.units:
            self.units[name].remove_from_connection()
        self.units[str(name)] = Unit(self.bus, self, str(name), props)

    @dbus.service.method(CONTROL, in_signature='ssa(ssb)', out_signature='')
    def SetScript(self, name, operation, steps):
        """Replaces how the unit moves on a 'start' or 'stop' (one step per status read)."""
        self.unit(name).scripts[str(operation)] = [(str(a), str(s), bool(j)) for a, s, j in steps]

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetUnitDir(self, folder):
        self.unit_dir = str(folder)

    @dbus.service.method(CONTROL, in_signature='', out_signature='as')
    def Calls(self):
        return dbus.Array(self.calls, signature='s')

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def Reset(self):
        self.reset()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--unit-dir', default=os.environ.get('HALVYN_SYSTEMD_DIR', ''))
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ.get('DBUS_SESSION_BUS_ADDRESS')
    if not address:
        sys.exit('fake_systemd: run me under dbus-run-session')
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    manager = Manager(bus, args.unit_dir)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)

    def on_stdin(_fd, _condition):
        loop.quit()
        return False

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    bus.call_on_disconnection(lambda _conn: loop.quit())
    print(address, flush=True)
    loop.run()
    del name, manager


if __name__ == '__main__':
    main()
