// Scope command tests: a target registered as the default connection, opened,
// with the fake's record cleared; and a few helpers that play the target's
// scopes on the fake and read host values back.
#ifndef ZEL_TESTS_COMMANDS_SCOPE_TARGET_H
#define ZEL_TESTS_COMMANDS_SCOPE_TARGET_H

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gateway_fixture.h"

inline constexpr int kHost = 1;
inline constexpr int kTarget = 2;
inline constexpr int kFile = 3;

class ScopeTargetTest : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        handle = openDefaultTarget("getscopes");
    }

    kxArray *empty() { return matrix(0, 0); }

    // The scopes the library lists, in order, with their types.
    static void scopesOnTarget(std::vector<std::pair<int, int>> scopes) {
        std::vector<int> list;
        for (const auto &scope : scopes) list.push_back(scope.first);
        list.push_back(-1);
        writesList("ZelGetScopes", 1, list);
        zelfake::setHook("ZelScGetType", [scopes](zelfake::Call &call) {
            for (const auto &[scope, type] : scopes)
                if (scope == call.arg<int>(1)) call.result = type;
        });
    }
    // The signals of each scope, ended by -1.
    static void signalsOnTarget(std::map<int, std::vector<int>> signals) {
        zelfake::setHook("ZelScGetSignals", [signals](zelfake::Call &call) {
            const auto found = signals.find(call.arg<int>(1));
            std::vector<int> list = found != signals.end() ? found->second : std::vector<int>{};
            list.push_back(-1);
            std::copy(list.begin(), list.end(), call.pointer<int>(2));
        });
    }
    // Exactly these ints into pointer parameter k: no terminator is added.
    static void writesList(std::string_view entry, std::size_t k, const std::vector<int> &values) {
        zelfake::setWriteValues<int>(entry, k, std::span<const int>(values));
    }
    // The entry's answer for a scope: ten times its number.
    static void answersTenTimesTheScope(std::string_view entry) {
        zelfake::setHook(entry, [](zelfake::Call &call) {
            const int scope = call.arg<int>(1);
            if (std::holds_alternative<double>(call.result)) call.result = 10.0 * scope + 0.5;
            else call.result = 10 * scope;
        });
    }

    // Argument k (an int) of every call of the entry, in order.
    static std::vector<int> intArgs(std::string_view entry, std::size_t k = 1) {
        std::vector<int> args;
        for (const zelfake::Call &call : zelfake::callsTo(entry)) args.push_back(call.arg<int>(k));
        return args;
    }
    static std::vector<double> elements(const kxArray *value) {
        const double *data = kxGetPr(value);
        return std::vector<double>(data, data + kxGetNumberOfElements(value));
    }
    // Element i of a cell, or value i of a structure's element-by-field order.
    static const kxArray *child(const kxArray *container, std::size_t i) {
        return static_cast<kxArray *const *>(kxGetData(container))[i];
    }
    static std::pair<std::size_t, std::size_t> dims(const kxArray *value) { return {kxGetM(value), kxGetN(value)}; }

    double handle = 0;
};

#endif
