/*
 * Builds a JSON object as growing text that lacks its closing brace. Each jsonAdd turns its value
 * into JSON and hands it to addRaw, which puts in the separator and the key. The brace is added to
 * a copy when the object is printed or nested, so the object itself can still grow.
 */
#include "report/json.h"

#include <cstdio>

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((unsigned char)c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

static void addRaw(JsonObject* object, const char* key, const std::string& value)
{
    object->text += object->text.empty() ? "{" : ", ";
    object->text += jsonString(key) + ": " + value;
}

void jsonAdd(JsonObject* object, const char* key, const std::string& value)
{
    addRaw(object, key, jsonString(value));
}

// Without this overload a string literal would pick the bool one, a built-in conversion that beats
// the one to std::string.
void jsonAdd(JsonObject* object, const char* key, const char* value)
{
    addRaw(object, key, jsonString(value));
}

void jsonAdd(JsonObject* object, const char* key, int64_t value)
{
    addRaw(object, key, std::to_string((long long)value));
}

void jsonAdd(JsonObject* object, const char* key, int32_t value)
{
    addRaw(object, key, std::to_string((int)value));
}

void jsonAdd(JsonObject* object, const char* key, bool value)
{
    addRaw(object, key, value ? "true" : "false");
}

void jsonAddNull(JsonObject* object, const char* key)
{
    addRaw(object, key, "null");
}

void jsonAdd(JsonObject* object, const char* key, const JsonObject& value)
{
    // An object with no keys has no text yet, not even its opening brace, and comes out as {}.
    addRaw(object, key, (value.text.empty() ? std::string("{") : value.text) + "}");
}

std::string jsonLine(const JsonObject& object)
{
    return (object.text.empty() ? std::string("{") : object.text) + "}\n";
}
