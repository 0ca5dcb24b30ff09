#!/usr/bin/python3
"""Walks the ISO 9660 tree and the Joliet tree of an image with pycdlib and
extracts every file of each into OUT/iso and OUT/joliet.

Checks on the way that both trees hold the same files (the same extents and
sizes) and the same number of folders. Prints "joliet yes" or "joliet no";
exits 1 with a message on the first problem."""
import os
import sys

import pycdlib


def strip_version(name):
    return name[:-2] if name.endswith(';1') else name


def walk(iso, out, key):
    """Extracts one tree; returns {(extent, size): count} of its files and its folder count."""
    files = {}
    folders = 0
    for dirname, dirlist, filelist in iso.walk(**{key: '/'}):
        rel = dirname.lstrip('/')
        target = os.path.join(out, rel) if rel else out
        os.makedirs(target, exist_ok=True)
        folders += len(dirlist)
        for name in filelist:
            path = dirname.rstrip('/') + '/' + name
            rec = iso.get_record(**{key: path})
            k = (rec.extent_location() if rec.data_length else 0, rec.data_length)
            files[k] = files.get(k, 0) + 1
            local = os.path.join(target, strip_version(name))
            with open(local, 'wb') as fp:
                iso.get_file_from_iso_fp(fp, **{key: path})
            if os.path.getsize(local) != rec.data_length:
                raise RuntimeError('%s: read %d bytes, record says %d'
                                   % (path, os.path.getsize(local), rec.data_length))
    return files, folders


def main():
    image, out = sys.argv[1], sys.argv[2]
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        iso_files, iso_folders = walk(iso, os.path.join(out, 'iso'), 'iso_path')
        if iso.has_joliet():
            j_files, j_folders = walk(iso, os.path.join(out, 'joliet'), 'joliet_path')
            if j_files != iso_files:
                raise RuntimeError('the Joliet tree and the ISO tree point to different files')
            if j_folders != iso_folders:
                raise RuntimeError('the Joliet tree has %d folders, the ISO tree %d'
                                   % (j_folders, iso_folders))
            print('joliet yes')
        else:
            print('joliet no')
    finally:
        iso.close()


if __name__ == '__main__':
    try:
        main()
    except Exception as e:  # every failure is a finding of the check
        print('pycdlib: %s: %s' % (type(e).__name__, e), file=sys.stderr)
        sys.exit(1)
