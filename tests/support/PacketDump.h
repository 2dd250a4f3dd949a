// A read packet's definitions, parameters and every cell as exact text, so
// that two readings compare field by field (numbers by their bits, text by
// its bytes).
#pragma once

#include "platform/DataPacket.h"

#include <cstdio>
#include <string>
#include <vector>

// Turns a packet into lines of text: one for each field definition, then one for each parameter,
// then one for each row. Cells follow the order of the field definitions, whose data type picks
// the member of the cell to print, so a row of 5, null and the text A reads "row |5 |null |'A'".
// Two packets can be compared line by line, and the first differing line shows where they part.
inline std::vector<std::string> PacketDump(const TPacketContent& c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c.FieldDefs.Count(); ++i) {
        const TFieldDef& d = *c.FieldDefs[i];
        // Built by appending: GCC 12 warns wrongly about long chains of string +.
        std::string line = "field ";
        line += d.Name.toStdString();
        // Enums and flags are printed as plain numbers, in this fixed order, after the name.
        for (const int n : {int(d.DataType), d.Size, d.Precision, int(d.ReadOnly), int(d.Required)}) {
            line += ' ';
            line += std::to_string(n);
        }
        for (const TPacketAttrs& p : d.PacketParams)
            for (const auto& [name, value] : p) {
                line += ' ';
                line += name.toStdString();
                line += '=';
                line += value.toStdString();
            }
        out.push_back(line);
    }
    for (const auto& [name, value] : c.Params) {
        std::string line = "param ";
        line += name.toStdString();
        line += '=';
        line += value.toStdString();
        out.push_back(line);
    }
    const TRecordStore& store = *c.Store;
    for (size_t r = 0; r < store.RowCount(); ++r) {
        std::string line = "row";
        for (int f = 0; f < c.FieldDefs.Count(); ++f) {
            const TCell& cell = store.Row(r)[f];
            line += " |";
            if (cell.Null) {
                // Null is written without quotes, which keeps it apart from a text cell holding
                // the word null. The cell's value is not looked at.
                line += "null";
                continue;
            }
            switch (StorageKindOf(c.FieldDefs[f]->DataType)) {
            case TStorageKind::Int:
            case TStorageKind::Bool: line += std::to_string(cell.I); break;
            case TStorageKind::Float: {
                char b[40];
                // Hexadecimal floating point loses no digits: 1.0 gives 0x1p+0, and doubles that
                // differ in their last bit print differently. The longest finite double takes 24
                // characters, so the buffer suffices.
                std::snprintf(b, sizeof b, "%a", cell.D);
                line += b;
                break;
            }
            case TStorageKind::Text:
            case TStorageKind::Bytes:
                line += '\'';
                line += store.Bytes(cell);
                line += '\'';
                break;
            case TStorageKind::None: break;
            }
        }
        out.push_back(line);
    }
    return out;
}
