// The library blueprints whose records are fixed in full, read from the fixture file, so that
// the model tests do not depend on the state of the built-in library.
#pragma once

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "models/blueprint.h"

namespace kv::testing {

// A fresh copy of a fixture blueprint (preparing it completes the copy only).
inline Blueprint given_blueprint(const std::string& name) {
    static const std::map<std::string, Blueprint> table = [] {
        std::map<std::string, Blueprint> out;
        std::ifstream in(KESTROVAN_FIXTURES "/models/given_blueprints.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            Blueprint b = parse_blueprint(line);
            out.emplace(b.name, std::move(b));
        }
        return out;
    }();
    const auto it = table.find(name);
    if (it == table.end()) throw std::runtime_error("no fixture blueprint " + name);
    return it->second;
}

}  // namespace kv::testing
