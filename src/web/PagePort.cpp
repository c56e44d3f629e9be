/*
 * Turns the page's JSON description of a granted port into a fleet::PortInfo: unreadable or
 * non-object input becomes an empty object, and each field is taken only if it has the expected
 * type.
 */
#include "PagePort.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace web {

namespace {

// Each field read for its type: a field that is missing or of another type is left out.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // The pointer points into `object` and is valid only while that object lives.
    return found == object.end() ? nullptr : &*found;
}

std::string hexId(const nlohmann::json& description, const char* key) {
    const nlohmann::json* id = field(description, key);
    // A negative or fractional id counts as absent, giving "".
    if (!id || !id->is_number_unsigned()) return "";
    char text[16];
    // Only the low 16 bits are kept: 1027 gives "0403", 24577 gives "6001".
    snprintf(text, sizeof text, "%04x", id->get<unsigned>() & 0xffffu);
    return text;
}

}  // namespace

fleet::PortInfo pagePort(const char* description) {
    // Exceptions are off, so bad text parses to a discarded value rather than throwing.
    const nlohmann::json object = nlohmann::json::parse(description ? description : "", nullptr, false);
    const nlohmann::json page = object.is_object() ? object : nlohmann::json::object();
    fleet::PortInfo port;
    const nlohmann::json* number = field(page, "number");
    const nlohmann::json* label = field(page, "label");
    const nlohmann::json* simulated = field(page, "simulated");
    // The check below 100000 keeps get<int> in range; any other value leaves PortInfo's default
    // number.
    if (number && number->is_number_unsigned() && number->get<unsigned>() < 100000) port.number = number->get<int>();
    port.name = "COM" + std::to_string(port.number);
    if (label && label->is_string()) port.device = label->get<std::string>();
    port.description = port.device;
    port.argument = port.name;
    port.stableArgument = port.name;
    port.present = true;
    port.usb.vendorId = hexId(page, "usb_vendor_id");
    port.usb.productId = hexId(page, "usb_product_id");
    // Only the vendor id decides this; the product id may still be "".
    port.hasUsb = !port.usb.vendorId.empty();
    if (!port.hasUsb) {
        // Only a JSON true marks the port as simulated; the string "true" does not.
        port.usbNote = simulated && simulated->is_boolean() && simulated->get<bool>()
                           ? "a simulated unit of the page"
                           : "the browser names no USB device for it";
    }
    return port;
}

}  // namespace web
