// A read packet's definitions, parameters and every cell as exact text, so
// that two readings compare field by field (numbers by their bits, text by
// its bytes).
#pragma once

#include "platform/DataPacket.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> PacketDump(const TPacketContent& c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c.FieldDefs.Count(); ++i) {
        const TFieldDef& d = *c.FieldDefs[i];
        std::string line = "field " + d.Name.toStdString() + " " + std::to_string(int(d.DataType)) + " "
                           + std::to_string(d.Size) + " " + std::to_string(d.Precision) + (d.ReadOnly ? " ro" : "")
                           + (d.Required ? " req" : "");
        for (const TPacketAttrs& p : d.PacketParams)
            for (const auto& [name, value] : p)
                line += " " + name.toStdString() + "=" + value.toStdString();
        out.push_back(line);
    }
    for (const auto& [name, value] : c.Params)
        out.push_back("param " + name.toStdString() + "=" + value.toStdString());
    const TRecordStore& store = *c.Store;
    for (size_t r = 0; r < store.RowCount(); ++r) {
        std::string line = "row";
        for (int f = 0; f < c.FieldDefs.Count(); ++f) {
            const TCell& cell = store.Row(r)[f];
            line += " |";
            if (cell.Null) {
                line += "null";
                continue;
            }
            switch (StorageKindOf(c.FieldDefs[f]->DataType)) {
            case TStorageKind::Int:
            case TStorageKind::Bool: line += std::to_string(cell.I); break;
            case TStorageKind::Float: {
                char b[40];
                std::snprintf(b, sizeof b, "%a", cell.D);
                line += b;
                break;
            }
            case TStorageKind::Text:
            case TStorageKind::Bytes: line += "'" + std::string(store.Bytes(cell)) + "'"; break;
            case TStorageKind::None: break;
            }
        }
        out.push_back(line);
    }
    return out;
}
