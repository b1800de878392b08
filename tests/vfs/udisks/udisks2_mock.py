'''udisks2 stand-in for the tests: block devices backed by image files.

Parameters (JSON):
  "disks":      {"sda": "/path/a.img", ...}  whole disks
  "partitions": {"sdb1": "/path/b.img", ...} partitions (they carry the
                Partition interface beside Block)
  "readonly":   ["sdc", ...]                 devices whose ReadOnly is true
  "drives":     {"sdb": {"power_off": true}} drives (object drives/NAME) of
                the disk NAME and its partitions, with Drive.Eject and
                Drive.PowerOff (CanPowerOff as given)
  "filesystems": ["sdb1", ...]               devices with a mounted
                filesystem (Filesystem.Unmount)

OpenDevice hands out a descriptor of the image, opened read-only for "r" and
read-write for "rw". SetRefused(modes) makes OpenDevice refuse those modes as
an authorisation the user did not give; "Unmount", "Eject" and "PowerOff" in
it make those calls fail as a busy device does. Every call is recorded by
the object it was made on (GetMethodCalls).
'''

import os

import dbus
import dbusmock.mockobject
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
PARTITION = 'org.freedesktop.UDisks2.Partition'
PREFIX = '/org/freedesktop/UDisks2/block_devices/'
DRIVE = 'org.freedesktop.UDisks2.Drive'
DRIVES = '/org/freedesktop/UDisks2/drives/'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'

refused = set()


def byte_string(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode() + b'\0'], signature='y')


def opener(image):
    def open_device(_self, mode, _options):
        if mode in refused:
            raise dbus.exceptions.DBusException(
                'Not authorized to perform operation',
                name='org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain')
        if mode not in ('r', 'rw'):
            raise dbus.exceptions.DBusException(
                f'Unknown mode "{mode}"', name='org.freedesktop.UDisks2.Error.Failed')
        fd = os.open(image, os.O_RDWR if mode == 'rw' else os.O_RDONLY)
        try:
            return dbus.types.UnixFd(fd)  # a copy of it goes out
        finally:
            os.close(fd)
    return open_device


def refusable(method):
    def call(_self, _options):
        if method in refused:
            raise dbus.exceptions.DBusException(
                f'Error {method.lower()}ing: target is busy',
                name='org.freedesktop.UDisks2.Error.DeviceBusy')
    return call


def drive_of(name, drives):
    disk = name.rstrip('0123456789')
    return dbus.ObjectPath(DRIVES + disk if disk in drives else '/')


def add_block(mock, name, image, readonly, drives):
    path = PREFIX + name
    mock.AddObject(path, BLOCK, dbus.Dictionary({
        'Drive': drive_of(name, drives),
        'Device': byte_string('/dev/' + name),
        'PreferredDevice': byte_string('/dev/' + name),
        'Size': dbus.UInt64(os.path.getsize(image)),
        'ReadOnly': dbus.Boolean(readonly),
    }, signature='sv'), [])
    obj = dbusmock.mockobject.objects[path]
    obj.AddMethods(BLOCK, [('OpenDevice', 'sa{sv}', 'h', opener(image))])
    return obj


def load(mock, parameters):
    readonly = set(parameters.get('readonly', []))
    drives = parameters.get('drives', {})
    for name, drive in drives.items():
        mock.AddObject(DRIVES + name, DRIVE, dbus.Dictionary({
            'Ejectable': dbus.Boolean(True),
            'CanPowerOff': dbus.Boolean(bool(drive.get('power_off'))),
        }, signature='sv'), [
            ('Eject', 'a{sv}', '', refusable('Eject')),
            ('PowerOff', 'a{sv}', '', refusable('PowerOff')),
        ])
    blocks = {}
    for name, image in parameters.get('disks', {}).items():
        blocks[name] = add_block(mock, name, image, name in readonly, drives)
    for name, image in parameters.get('partitions', {}).items():
        obj = add_block(mock, name, image, name in readonly, drives)
        blocks[name] = obj
        obj.AddProperties(PARTITION, dbus.Dictionary({
            'Number': dbus.UInt32(int(name.lstrip('abcdefghijklmnopqrstuvwxyz') or 1)),
        }, signature='sv'))
    for name in parameters.get('filesystems', []):
        obj = blocks[name]
        obj.AddProperties(FILESYSTEM, dbus.Dictionary({
            'MountPoints': dbus.Array([byte_string('/media/' + name)], signature='ay'),
        }, signature='sv'))
        obj.AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', refusable('Unmount'))])


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetRefused(_self, modes):
    '''OpenDevice refuses these modes from now on.'''
    refused.clear()
    refused.update(str(m) for m in modes)
