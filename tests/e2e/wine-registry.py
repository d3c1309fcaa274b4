#!/usr/bin/env python3
"""Values of HKEY_LOCAL_MACHINE keys as a Wine prefix stores them in its system.reg, one
key|name|type|data line each (name @ for the default value), as `reg query` shows them.
The Wine server writes the file when it ends: read it after `wineserver -w`.
  wine-registry.py [--keys] SYSTEM.REG native|32|64 KEY...
--keys: only the names of the keys that exist, values or none (an empty key too), one a line.
native: the keys as named; 32: the 32-bit view of a 64-bit prefix (SOFTWARE\\X under
SOFTWARE\\Wow6432Node, through the links Wine keeps there); 64: the 64-bit view."""
import re
import sys

ESCAPES = {'\\': '\\', '"': '"', 'n': '\n', 'r': '\r', 't': '\t', '0': '\0', 'a': '\a', 'b': '\b', 'e': '\x1b', 'f': '\f', 'v': '\v'}


def unquote(text):
    """The string of a quoted .reg value: Wine's escapes (\\xHHHH up to four hex digits)."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        e = text[i + 1]
        if e == 'x':
            digits = re.match(r'[0-9a-fA-F]{1,4}', text[i + 2:]).group(0)
            out.append(chr(int(digits, 16)))
            i += 2 + len(digits)
        else:
            out.append(ESCAPES.get(e, e))
            i += 2
    return ''.join(out)


def read_keys(path):
    """{lower-case key path: (is_link, [(name, type, data)], link_target)} of the file."""
    keys, current, lines = {}, None, open(path, encoding='utf-8', errors='surrogateescape').read().split('\n')
    pending = ''
    for raw in lines:
        line = pending + raw
        if line.endswith('\\') and not line.startswith('['):
            pending = line[:-1].strip()
            continue
        pending = ''
        header = re.match(r'^\[(.*)\](?: \d+)?$', line)
        if header:
            current = {'link': False, 'values': []}
            keys[unquote(header.group(1)).lower()] = current
        elif current is None or not line or line.startswith(';'):
            continue
        elif line == '#link':
            current['link'] = True
        elif line.startswith('#'):
            continue
        else:
            m = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
            if not m:
                continue
            name = '@' if m.group(1) == '@' else unquote(m.group(1)[1:-1])
            current['values'].append((name, m.group(2)))
    return keys


def shown(data):
    """Type and data as `reg query` prints them."""
    if data.startswith('"'):
        return 'REG_SZ', unquote(data[1:-1])
    if data.startswith('str(2):"'):
        return 'REG_EXPAND_SZ', unquote(data[len('str(2):"'):-1])
    if data.startswith('dword:'):
        return 'REG_DWORD', '0x%x' % int(data[6:], 16)
    kind = re.match(r'^(hex(?:\((\d+)\))?):(.*)$', data)
    if kind:
        raw = bytes(int(b, 16) for b in kind.group(3).split(',') if b.strip())
        number = int(kind.group(2) or 3)
        if number == 7:
            return 'REG_MULTI_SZ', '\\0'.join(s for s in raw.decode('utf-16-le').split('\0') if s)
        return {3: 'REG_BINARY', 11: 'REG_QWORD'}.get(number, 'REG_TYPE%d' % number), raw.hex().upper()
    return 'REG_UNKNOWN', data


def resolve(keys, path):
    """The stored key that path names, through Wine's link keys; None when absent."""
    parts = path.split('\\')
    for depth in range(1, len(parts) + 1):
        head = '\\'.join(parts[:depth]).lower()
        key = keys.get(head)
        if key and key['link']:
            target = dict(key['values']).get('SymbolicLinkValue', '')
            hexes = target.split(':', 1)[1] if ':' in target else ''
            name = bytes(int(b, 16) for b in hexes.split(',') if b.strip()).decode('utf-16-le')
            name = re.sub(r'^\\Registry\\Machine\\', '', name, flags=re.I)
            return resolve(keys, '\\'.join([name] + parts[depth:]))
    return keys.get(path.lower())


def main():
    args = sys.argv[1:]
    only_keys = args[:1] == ['--keys']
    path, view, names = args[only_keys], args[only_keys + 1], args[only_keys + 2:]
    keys = read_keys(path)
    for name in names:
        stored = name
        if view == '32' and re.match(r'^SOFTWARE\\', name, re.I):
            stored = 'Software\\Wow6432Node\\' + name[len('SOFTWARE\\'):]
        key = resolve(keys, stored)
        if only_keys:
            if key is not None:
                print(name)
            continue
        for value, data in (key['values'] if key else []):
            kind, text = shown(data)
            print('%s|%s|%s|%s' % (name, value, kind, text))


if __name__ == '__main__':
    main()
