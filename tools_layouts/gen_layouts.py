#!/usr/bin/env python3
"""Generate the register layouts (structures plus _pack/_unpack/_print/_size/_dump)
from the layout table.

Usage: gen_layouts.py [--list-sources] <table> <output dir>
Writes <output dir>/tools_layouts/<prefix>_layouts.h and .cpp for every family of the
table, <output dir>/tools_layouts/layouts.h that includes them all, and
layout_registry.h/.cpp, a table of every layout for the tests. --list-sources only checks
the table and prints the family sources it would write.

Table syntax (one item a line, '#' starts a comment):
  family <prefix>
  layout <struct> <image bytes> [union] [mem=<bytes>]
    <field> <offset> <width> [node=<layout>] [array=<count>] [order=natural|word]
                             [enum=<value>:<name>,...] [designated] [memonly]
A family may be continued by a later 'family' line with the same prefix. Every structure
also gets a field table, <struct>_fields[] (<struct>_field_count rows, in table order): name,
image offset and width, and where the member lies in the structure, for printers that walk
a layout instead of restating it. Each family also
gets a union of all its top-level layouts (those no other layout nests), named
<prefix>_<prefix>_Nodes, packed through its largest member. A memonly field
is a structure member that is not on the wire: never packed, unpacked or bounds-checked
(filled by hand-written decoding).
Offsets are image bit offsets (bit 0 = most significant bit of byte 0). For arrays the
offset is that of element 0 and the width that of one element; order=natural puts
element i at offset + width * i, order=word (the default for elements below 32 bits)
counts elements from the least significant end of each 32-bit word.
"""
import os
import sys


class TableError(Exception):
    pass


def calc_array_field_address(start, size, idx, parent_bits, big_endian):
    """Mirror of tzo2c_calc_array_field_address."""
    if size > 32:
        return start + size * idx
    if big_endian:
        p = start - size * idx
        d = start // 32 - p // 32
        if d > 0:
            p += 64 * d
    else:
        p = start + size * idx
    return min(parent_bits, 32) + (p // 32) * 32 - (p % 32) - size


class Field:
    def __init__(self, name, offset, width, parent_bits, line):
        self.parent_bits = parent_bits
        self.name = name
        self.offset = offset
        self.width = width
        self.line = line
        self.node = None
        self.count = 0
        self.order = None
        self.enum = []
        self.designated = False
        self.memonly = False

    def element_offset(self, i):
        """Image offset of element i, by the same rule the generated code applies."""
        if self.count == 0:
            return self.offset
        start, big_endian = self.calc_args()
        return calc_array_field_address(start, self.width, i, self.parent_bits, big_endian)

    def calc_args(self):
        """(start, is_big_endian_arr) for tzo2c_calc_array_field_address."""
        o, w = self.offset, self.width
        if w > 32:
            return o, 0
        start = 32 * (o // 32) + min(self.parent_bits, 32) - (o % 32) - w
        return start, (1 if self.order == 'natural' and w < 32 else 0)

    def spans(self):
        n = self.count if self.count else 1
        return [(self.element_offset(i), self.width) for i in range(n)]


class Layout:
    def __init__(self, family, struct, size, is_union, mem, line):
        self.family = family
        self.name = family + '_' + struct
        self.size = size
        self.is_union = is_union
        self.mem = mem
        self.line = line
        self.fields = []


def parse_int(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise TableError('%s: not a number: %s' % (where, text))


def parse_table(path):
    families = []  # [(prefix, [Layout])]
    layouts = {}
    current = None
    with open(path) as f:
        for num, raw in enumerate(f, 1):
            where = '%s:%d' % (path, num)
            text = raw.split('#', 1)[0].split()
            if not text:
                continue
            if text[0] == 'family':
                if len(text) != 2:
                    raise TableError('%s: family <prefix>' % where)
                same = [f for f in families if f[0] == text[1]]
                if same:  # continued: move it last so the layouts below follow
                    families.remove(same[0])
                    families.append(same[0])
                else:
                    families.append((text[1], []))
                current = None
                continue
            if text[0] == 'layout':
                if not families:
                    raise TableError('%s: layout before any family' % where)
                if len(text) < 3:
                    raise TableError('%s: layout <struct> <bytes>' % where)
                is_union = 'union' in text[3:]
                mem = None
                for opt in text[3:]:
                    if opt.startswith('mem='):
                        mem = parse_int(opt[4:], where)
                    elif opt != 'union':
                        raise TableError('%s: unknown layout option %s' % (where, opt))
                lay = Layout(families[-1][0], text[1], parse_int(text[2], where), is_union, mem, where)
                if lay.name in layouts:
                    raise TableError('%s: layout %s defined twice' % (where, lay.name))
                layouts[lay.name] = lay
                families[-1][1].append(lay)
                current = lay
                continue
            if current is None:
                raise TableError('%s: field outside a layout' % where)
            if len(text) < 3:
                raise TableError('%s: <field> <offset> <width>' % where)
            fld = Field(text[0], parse_int(text[1], where), parse_int(text[2], where), current.size * 8, where)
            for opt in text[3:]:
                key, _, val = opt.partition('=')
                if key == 'node':
                    fld.node = val
                elif key == 'array':
                    fld.count = parse_int(val, where)
                elif key == 'order':
                    if val not in ('natural', 'word'):
                        raise TableError('%s: order is natural or word' % where)
                    fld.order = val
                elif key == 'enum':
                    for item in val.split(','):
                        v, _, n = item.partition(':')
                        fld.enum.append((parse_int(v, where), n))
                elif key == 'designated':
                    fld.designated = True
                elif key == 'memonly':
                    fld.memonly = True
                else:
                    raise TableError('%s: unknown field option %s' % (where, opt))
            if fld.order is None:
                fld.order = 'word' if (fld.count and fld.width < 32 and not fld.node) else 'natural'
            if any(f.name == fld.name for f in current.fields):
                raise TableError('%s: field %s twice in %s' % (where, fld.name, current.name))
            current.fields.append(fld)
    return families, layouts


def check(families, layouts):
    """Every field inside its image; overlaps only inside unions; widths that fit their kind."""
    for _, lays in families:
        for lay in lays:
            bits = lay.size * 8
            if lay.size <= 0:
                raise TableError('%s: %s has no size' % (lay.line, lay.name))
            if lay.size >= 4 and lay.size % 4:
                raise TableError('%s: %s is not a whole number of words' % (lay.line, lay.name))
            if lay.is_union:
                des = [f for f in lay.fields if f.designated]
                if len(des) != 1:
                    raise TableError('%s: union %s needs one designated member' % (lay.line, lay.name))
            for f in lay.fields:
                if f.memonly:
                    if f.node and f.node not in layouts:
                        raise TableError('%s: unknown layout %s' % (f.line, f.node))
                    continue
                if f.node:
                    sub = layouts.get(f.node)
                    if sub is None:
                        raise TableError('%s: unknown layout %s' % (f.line, f.node))
                    if sub.size * 8 != f.width:
                        raise TableError('%s: %s is %d bits, not %d' % (f.line, f.node, sub.size * 8, f.width))
                    if f.offset % 8:
                        raise TableError('%s: nested layout %s off a byte boundary' % (f.line, f.name))
                    if lay.is_union and f.offset != 0:
                        raise TableError('%s: union member %s not at 0' % (f.line, f.name))
                    if lay.is_union and f.designated and f.width != bits:
                        raise TableError('%s: designated member %s does not span the union' % (f.line, f.name))
                else:
                    if lay.is_union:
                        raise TableError('%s: union members are layouts' % f.line)
                    if not (1 <= f.width <= 32 or f.width == 64):
                        raise TableError('%s: width %d of %s' % (f.line, f.width, f.name))
                    if f.width in (32, 64) and f.order == 'natural':
                        for off, _ in f.spans():
                            if off % 32 or (f.width == 64 and off % 64):
                                raise TableError('%s: %s off its word boundary' % (f.line, f.name))
                    if f.enum and f.count:
                        raise TableError('%s: enumerated arrays are not supported' % f.line)
                if f.count and f.width > 32 and f.width % 32:
                    raise TableError('%s: array elements above 32 bits must be whole words' % f.line)
                for off, w in f.spans():
                    if off < 0 or off + w > bits:
                        raise TableError('%s: %s (bits %d..%d) lies outside the %d-bit image of %s'
                                         % (f.line, f.name, off, off + w - 1, bits, lay.name))
                    if w < 32 and not f.node and off // 32 != (off + w - 1) // 32:
                        raise TableError('%s: %s crosses a word boundary' % (f.line, f.name))
            if not lay.is_union:
                spans = sorted((off, off + w, f.name, f.line) for f in lay.fields if not f.memonly
                               for off, w in f.spans())
                for a, b in zip(spans, spans[1:]):
                    if b[0] < a[1]:
                        raise TableError('%s: %s overlaps %s in %s' % (b[3], b[2], a[2], lay.name))


def add_group_unions(families, layouts):
    """Appends to each family the union of its top-level layouts."""
    nested = {f.node for l in layouts.values() for f in l.fields if f.node}
    for prefix, lays in families:
        top = [l for l in lays if l.name not in nested]
        if not top:
            continue
        group = Layout(prefix, prefix + '_Nodes', max(l.size for l in top), True, None, 'group union of ' + prefix)
        largest = next(l for l in top if l.size == group.size)
        for l in top:
            f = Field(l.name[len(prefix) + 1:], 0, l.size * 8, group.size * 8, group.line)
            f.node = l.name
            f.designated = l is largest
            f.order = 'natural'
            group.fields.append(f)
        if group.name in layouts:
            raise TableError('%s: layout %s clashes with the group union' % (layouts[group.name].line, group.name))
        layouts[group.name] = group
        lays.append(group)


def ctype(width):
    if width <= 8:
        return 'u_int8_t'
    if width <= 16:
        return 'u_int16_t'
    if width <= 32:
        return 'u_int32_t'
    return 'u_int64_t'


def member_decl(f):
    t = f.node if f.node else ctype(f.width)
    dim = '[%d]' % f.count if f.count else ''
    return '%s %s%s;' % (t, f.name, dim)


def gen_struct(lay):
    kind = 'union' if lay.is_union else 'struct'
    out = ['%s %s {' % (kind, lay.name)]
    for f in lay.fields:
        out.append('    ' + member_decl(f))
    out.append('};')
    out.append('typedef %s %s %s;' % (kind, lay.name, lay.name))
    return out


def protos(lay):
    n = lay.name
    return [
        'void %s_pack(const %s* ptr_struct, u_int8_t* ptr_buff);' % (n, n),
        'void %s_unpack(%s* ptr_struct, const u_int8_t* ptr_buff);' % (n, n),
        'void %s_print(const %s* ptr_struct, FILE* fd, int indent_level);' % (n, n),
        'unsigned int %s_size(void);' % n,
        'void %s_dump(const %s* ptr_struct, FILE* fd);' % (n, n),
    ]


def elem_offset_expr(f):
    if not f.count:
        return str(f.offset)
    start, big_endian = f.calc_args()
    return 'tzo2c_calc_array_field_address(%d, %d, i, %d, %d)' % (start, f.width, f.parent_bits, big_endian)


def io_lines(f, pack):
    ref = 'ptr_struct->%s%s' % (f.name, '[i]' if f.count else '')
    off = 'offset'
    if f.node:
        if pack:
            return ['%s_pack(&(%s), ptr_buff + %s / 8);' % (f.node, ref, off)]
        return ['%s_unpack(&(%s), ptr_buff + %s / 8);' % (f.node, ref, off)]
    if f.width == 32 or f.width == 64:
        nbytes = f.width // 8
        if pack:
            return ['tzo2c_push_integer_to_buff(ptr_buff, %s, %d, %s);' % (off, nbytes, ref)]
        return ['%s = (%s)tzo2c_pop_integer_from_buff(ptr_buff, %s, %d);' % (ref, ctype(f.width), off, nbytes)]
    if pack:
        return ['tzo2c_push_bits_to_buff(ptr_buff, %s, %d, (u_int32_t)%s);' % (off, f.width, ref)]
    return ['%s = (%s)tzo2c_pop_bits_from_buff(ptr_buff, %s, %d);' % (ref, ctype(f.width), off, f.width)]


def gen_io(lay, pack):
    n = lay.name
    if pack:
        out = ['void %s_pack(const %s* ptr_struct, u_int8_t* ptr_buff)' % (n, n), '{']
    else:
        out = ['void %s_unpack(%s* ptr_struct, const u_int8_t* ptr_buff)' % (n, n), '{']
    fields = [f for f in lay.fields if f.designated] if lay.is_union else [f for f in lay.fields if not f.memonly]
    out.append('    u_int32_t offset;')
    for f in fields:
        if f.count:
            out.append('    for (int i = 0; i < %d; ++i) {' % f.count)
            out.append('        offset = %s;' % elem_offset_expr(f))
            out += ['        ' + s for s in io_lines(f, pack)]
            out.append('    }')
        else:
            out.append('    offset = %d;' % f.offset)
            out += ['    ' + s for s in io_lines(f, pack)]
    out.append('    (void)offset;')
    out.append('}')
    return out


def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def value_fmt(width):
    if width == 32:
        return '0x%08x'
    if width == 64:
        return '0x%016" PRIx64 "'
    return '0x%x'


def gen_print(lay):
    n = lay.name
    out = ['void %s_print(const %s* ptr_struct, FILE* fd, int indent_level)' % (n, n), '{',
           '    tzo2c_add_indentation(fd, indent_level);',
           '    fprintf(fd, "======== %s ========\\n");' % n]
    for f in lay.fields:
        if f.node:
            if f.count:
                out.append('    for (int i = 0; i < %d; ++i) {' % f.count)
                out.append('        tzo2c_add_indentation(fd, indent_level);')
                out.append('        fprintf(fd, "%s_%%03d:\\n", i);' % f.name)
                out.append('        %s_print(&ptr_struct->%s[i], fd, indent_level + 1);' % (f.node, f.name))
                out.append('    }')
            else:
                out.append('    tzo2c_add_indentation(fd, indent_level);')
                out.append('    fprintf(fd, "%s:\\n");' % f.name)
                out.append('    %s_print(&ptr_struct->%s, fd, indent_level + 1);' % (f.node, f.name))
            continue
        vfmt = value_fmt(f.width)
        if f.count:
            label = f.name + '_%03d'
            pad = ' ' * max(0, 20 - len(label))
            out.append('    for (int i = 0; i < %d; ++i) {' % f.count)
            out.append('        tzo2c_add_indentation(fd, indent_level);')
            cast = '(uint64_t)' if f.width == 64 else '(unsigned)'
            out.append('        fprintf(fd, "%s%s : %s\\n", i, %sptr_struct->%s[i]);' % (label, pad, vfmt, cast, f.name))
            out.append('    }')
            continue
        label = f.name + ' ' * max(0, 20 - len(f.name))
        out.append('    tzo2c_add_indentation(fd, indent_level);')
        if f.enum:
            out.append('    {')
            out.append('        const char* name = "unknown";')
            out.append('        switch (ptr_struct->%s) {' % f.name)
            for v, en in f.enum:
                out.append('        case %d: name = %s; break;' % (v, c_str(en)))
            out.append('        default: break;')
            out.append('        }')
            out.append('        fprintf(fd, "%s : %%s (%s)\\n", name, (unsigned)ptr_struct->%s);'
                       % (label, vfmt, f.name))
            out.append('    }')
        else:
            cast = '(uint64_t)' if f.width == 64 else '(unsigned)'
            out.append('    fprintf(fd, "%s : %s\\n", %sptr_struct->%s);' % (label, vfmt, cast, f.name))
    out.append('}')
    return out


FIELD_TABLE_HEADER = [
    '// Generated by gen_layouts.py: one row per field of a layout, for printers that walk it.',
    '#ifndef TOOLS_LAYOUTS_LAYOUT_FIELDS_H', '#define TOOLS_LAYOUTS_LAYOUT_FIELDS_H', '',
    '#include <stddef.h>', '',
    'struct layout_field {',
    '    const char* name;',
    '    unsigned int offset;        // image bit offset (of element 0 for arrays)',
    '    unsigned int width;         // bits (of one element for arrays)',
    '    size_t member;              // offsetof the member in the structure',
    '    unsigned int member_bytes;  // sizeof one element of the member',
    '    unsigned int count;         // array elements, 0 for a single value',
    '    const char* node;           // nested layout, NULL for a value',
    '    int memonly;                // not on the wire',
    '};',
    'typedef struct layout_field layout_field;', '', '#endif']


def has_field_table(lay):
    return not lay.is_union and bool(lay.fields)


def field_table_decl(lay):
    n = lay.name
    return ['extern const layout_field %s_fields[];' % n,
            'extern const size_t %s_field_count;' % n,
            '#ifdef __cplusplus',
            'inline const layout_field* layout_fields_of(const %s*, size_t* count)' % n,
            '{',
            '    *count = %s_field_count;' % n,
            '    return %s_fields;' % n,
            '}',
            '#endif']


def gen_field_table(lay):
    n = lay.name
    out = ['const layout_field %s_fields[] = {' % n]
    for f in lay.fields:
        out.append('    {%s, %d, %d, offsetof(%s, %s), sizeof(((%s*)0)->%s%s), %d, %s, %d},'
                   % (c_str(f.name), f.offset, f.width, n, f.name, n, f.name, '[0]' if f.count else '',
                      f.count, c_str(f.node) if f.node else 'NULL', 1 if f.memonly else 0))
    out.append('};')
    out.append('const size_t %s_field_count = sizeof(%s_fields) / sizeof(%s_fields[0]);' % (n, n, n))
    return out


def gen_size_dump(lay):
    n = lay.name
    return ['unsigned int %s_size(void)' % n, '{', '    return %d;' % lay.size, '}', '',
            'void %s_dump(const %s* ptr_struct, FILE* fd)' % (n, n), '{',
            '    %s_print(ptr_struct, fd, 0);' % n, '}']


def family_of(name, layouts):
    return layouts[name].family


def generate(families, layouts, outdir):
    os.makedirs(os.path.join(outdir, 'tools_layouts'), exist_ok=True)
    written = []
    for prefix, lays in families:
        deps = sorted({family_of(f.node, layouts) for l in lays for f in l.fields if f.node} - {prefix})
        guard = 'TOOLS_LAYOUTS_%s_LAYOUTS_H' % prefix.upper()
        h = ['// Generated from the layout table by gen_layouts.py; do not edit.',
             '#ifndef ' + guard, '#define ' + guard, '',
             '#include <stdio.h>', '#include <sys/types.h>', '', '#include "tools_layouts/layout_fields.h"', '']
        h += ['#include "tools_layouts/%s_layouts.h"' % d for d in deps]
        h.append('')
        for lay in lays:
            h += gen_struct(lay)
            h += protos(lay)
            if has_field_table(lay):
                h += field_table_decl(lay)
            if lay.mem is not None:
                h.append('static_assert(sizeof(%s) == %d, "in-memory size of %s");' % (lay.name, lay.mem, lay.name))
            h.append('')
        h.append('#endif')
        c = ['// Generated from the layout table by gen_layouts.py; do not edit.',
             '#include "tools_layouts/%s_layouts.h"' % prefix, '',
             '#include <inttypes.h>', '#include <stddef.h>', '', '#include "tools_layouts/tzo2c_bits.h"', '']
        for lay in lays:
            c += gen_io(lay, True) + [''] + gen_io(lay, False) + [''] + gen_print(lay) + [''] + gen_size_dump(lay) + ['']
            if has_field_table(lay):
                c += gen_field_table(lay) + ['']
        for ext, lines in (('h', h), ('cpp', c)):
            path = os.path.join(outdir, 'tools_layouts', '%s_layouts.%s' % (prefix, ext))
            write_if_changed(path, '\n'.join(lines) + '\n')
        written.append(prefix)
    write_if_changed(os.path.join(outdir, 'tools_layouts', 'layout_fields.h'), '\n'.join(FIELD_TABLE_HEADER) + '\n')
    write_registry(families, outdir)
    allh = ['// Generated; every layout family.', '#ifndef TOOLS_LAYOUTS_LAYOUTS_H', '#define TOOLS_LAYOUTS_LAYOUTS_H']
    allh += ['#include "tools_layouts/%s_layouts.h"' % p for p in written]
    allh.append('#endif')
    write_if_changed(os.path.join(outdir, 'tools_layouts', 'layouts.h'), '\n'.join(allh) + '\n')


def field_mask(lay, layouts, base=0, mask=None):
    """Image bits that belong to some field of the layout (nested layouts recursively)."""
    if mask is None:
        mask = bytearray(lay.size)
    fields = [f for f in lay.fields if f.designated] if lay.is_union else [f for f in lay.fields if not f.memonly]
    for f in fields:
        for off, w in f.spans():
            if f.node:
                field_mask(layouts[f.node], layouts, base + off, mask)
                continue
            for b in range(base + off, base + off + w):
                mask[b // 8] |= 0x80 >> (b % 8)
    return mask


def write_registry(families, outdir):
    """A table of every top-level layout for the round-trip tests."""
    layouts = {l.name: l for _, lays in families for l in lays}
    h = ['// Generated: every layout with its operations and field bits, for tests.',
         '#ifndef TOOLS_LAYOUTS_LAYOUT_REGISTRY_H', '#define TOOLS_LAYOUTS_LAYOUT_REGISTRY_H', '',
         '#include <stddef.h>', '#include <stdio.h>', '#include <sys/types.h>', '',
         'struct layout_info {',
         '    const char* name;',
         '    unsigned int (*size)(void);',
         '    size_t struct_size;',
         '    void (*pack)(const void* ptr_struct, u_int8_t* ptr_buff);',
         '    void (*unpack)(void* ptr_struct, const u_int8_t* ptr_buff);',
         '    void (*print)(const void* ptr_struct, FILE* fd, int indent_level);',
         '    const u_int8_t* field_mask;  // size() bytes: 1 where a field lies',
         '};', '',
         'extern const struct layout_info layout_registry[];',
         'extern const size_t layout_registry_count;', '', '#endif']
    c = ['// Generated from the layout table by gen_layouts.py; do not edit.',
         '#include "tools_layouts/layout_registry.h"', '#include "tools_layouts/layouts.h"', '']
    rows = []
    for lay in layouts.values():
        n = lay.name
        mask = field_mask(lay, layouts)
        c.append('static const u_int8_t mask_%s[] = {%s};' % (n, ', '.join('0x%02x' % b for b in mask)))
        c.append('static void pack_%s(const void* s, u_int8_t* b) { %s_pack((const %s*)s, b); }' % (n, n, n))
        c.append('static void unpack_%s(void* s, const u_int8_t* b) { %s_unpack((%s*)s, b); }' % (n, n, n))
        c.append('static void print_%s(const void* s, FILE* f, int i) { %s_print((const %s*)s, f, i); }' % (n, n, n))
        rows.append('    {"%s", %s_size, sizeof(%s), pack_%s, unpack_%s, print_%s, mask_%s},' % (n, n, n, n, n, n, n))
    c.append('')
    c.append('const struct layout_info layout_registry[] = {')
    c += rows
    c.append('};')
    c.append('const size_t layout_registry_count = sizeof(layout_registry) / sizeof(layout_registry[0]);')
    write_if_changed(os.path.join(outdir, 'tools_layouts', 'layout_registry.h'), '\n'.join(h) + '\n')
    write_if_changed(os.path.join(outdir, 'tools_layouts', 'layout_registry.cpp'), '\n'.join(c) + '\n')


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w') as f:
        f.write(text)


def main(argv):
    list_only = len(argv) == 4 and argv[1] == '--list-sources'
    if list_only:
        argv = argv[1:]
    if len(argv) != 3:
        sys.stderr.write('usage: gen_layouts.py [--list-sources] <table> <output dir>\n')
        return 2
    try:
        families, layouts = parse_table(argv[1])
        add_group_unions(families, layouts)
        check(families, layouts)
    except TableError as e:
        sys.stderr.write('gen_layouts: %s\n' % e)
        return 1
    if list_only:
        # the product sources, ';'-separated for CMake
        sys.stdout.write(';'.join(os.path.join(argv[2], 'tools_layouts', '%s_layouts.cpp' % p)
                                  for p, _ in families))
        return 0
    generate(families, layouts, argv[2])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
