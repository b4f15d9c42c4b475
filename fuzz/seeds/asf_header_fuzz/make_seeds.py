#!/usr/bin/env python3
# Writes the small ASF seeds of this folder: a Header object with File
# Properties, Content Description, Extended Content Description and a Header
# Extension holding a Metadata Library record and a picture, then an empty
# Data object.
import struct, uuid, os

def g(text):
    return uuid.UUID(text).bytes_le

def obj(guid, body):
    return g(guid) + struct.pack('<Q', len(body) + 24) + body

def u16z(s):
    return (s + '\0').encode('utf-16-le')

FILE_ID = b'FILE-ID-16-BYTES'

def asf(children, flags=2):
    data = g('75B22636-668E-11CF-A6D9-00AA0062CE6C') + struct.pack('<Q', 50) + FILE_ID + struct.pack('<QH', 0, 0x0101)
    body_len = 24 + 80 + sum(len(c) for c in children)
    total = 30 + body_len + len(data)
    props = FILE_ID + struct.pack('<Q', total) + bytes(8) + struct.pack('<Q', 0) + bytes(24) + struct.pack('<I', flags) + bytes(12)
    head = g('75B22630-668E-11CF-A6D9-00AA0062CE6C') + struct.pack('<QI', 30 + body_len, len(children) + 1) + b'\x01\x02'
    return head + obj('8CABDCA1-A947-11CF-8EE4-00C00C205365', props) + b''.join(children) + data

title, author = u16z('Song'), u16z('Band')
cd = obj('75B22633-668E-11CF-A6D9-00AA0062CE6C', struct.pack('<5H', len(title), len(author), 0, 0, 0) + title + author)
ecd = obj('D2D0A440-E307-11D2-97F0-00A0C95EA850', struct.pack('<H', 2)
          + struct.pack('<H', len(u16z('WM/Year'))) + u16z('WM/Year') + struct.pack('<HHI', 3, 4, 2024)
          + struct.pack('<H', len(u16z('Mood'))) + u16z('Mood') + struct.pack('<HH', 0, len(u16z('calm'))) + u16z('calm'))
png = b'\x89PNG\r\n\x1a\n' + struct.pack('>I', 13) + b'IHDR' + struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0) + bytes(4)
pic = struct.pack('<BI', 3, len(png)) + u16z('image/png') + u16z('') + png
lib = obj('44231C94-9498-49D1-A141-1D134E457054', struct.pack('<H', 2)
          + struct.pack('<HHHHI', 0, 0, len(u16z('Title')), 0, len(u16z('Two'))) + u16z('Title') + u16z('Two')
          + struct.pack('<HHHHI', 0, 0, len(u16z('WM/Picture')), 1, len(pic)) + u16z('WM/Picture') + pic)
hx_children = lib
hx = obj('5FBF03B5-A92E-11CF-8EE3-00C00C205365', g('ABD3D211-A9BA-11CF-8EE6-00C00C205365') + struct.pack('<HI', 6, len(hx_children)) + hx_children)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'tagged.asf'), 'wb') as f:
    f.write(asf([cd, ecd, hx]))
with open(os.path.join(here, 'bare.asf'), 'wb') as f:
    f.write(asf([], flags=3))
