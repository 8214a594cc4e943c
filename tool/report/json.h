// JSON objects for scripts, one a line; the keys and their promise are in
// docs/json.md.
#pragma once

#include <cstdint>
#include <string>

// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text);

// One object, its keys in the order they are added.
struct JsonObject {
    std::string text;
};
void jsonAdd(JsonObject* object, const char* key, const std::string& value);
void jsonAdd(JsonObject* object, const char* key, const char* value);
void jsonAdd(JsonObject* object, const char* key, int64_t value);
void jsonAdd(JsonObject* object, const char* key, int32_t value);
void jsonAdd(JsonObject* object, const char* key, bool value);
void jsonAddNull(JsonObject* object, const char* key);
// An object inside the object.
void jsonAdd(JsonObject* object, const char* key, const JsonObject& value);
// The object and its newline.
std::string jsonLine(const JsonObject& object);
