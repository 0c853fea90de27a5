/*
 * Turns the command line into the Options that the tool runs with. handleOptions parses the
 * arguments against the table from OptionTable, then copies what it found into the result in a
 * fixed order, because later choices depend on earlier ones: all, for example, shuts out the
 * options for a single device. Help and version end the process here with exit code 0. A bad
 * option or address is logged together with the table, and the exception goes on to the caller.
 */
#include "Options.h"

#include "ConsoleLog.h"
#include "LogLibrary.h"

#include <boost/lexical_cast.hpp>
#include <boost/program_options.hpp>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace po = boost::program_options;

const char* const KilnsetVersion = "v1.0.1";

namespace {

const char* const Module = "kilnset";
const char* const Function = "handleOptions";

// The discovery time-out is an unsigned 32-bit number of milliseconds. The
// plain conversion would take "-5" as 4294967291 (some 49 days): a negative
// text is refused like any other bad value, so that the parser names the
// option in its message.
struct DiscoveryTimeout {
  uint32_t milliseconds = 0;
};

// The parser picks this overload by the type of the unused pointer, which follows from
// po::value<DiscoveryTimeout> in the table. The first check refuses a time-out that is given
// twice.
void validate(boost::any& target, const std::vector<std::string>& values, DiscoveryTimeout*, int) {
  po::validators::check_first_occurrence(target);
  const std::string& text = po::validators::get_single_string(values);
  uint32_t value = 0;
  // A minus sign alone does not refuse the text: -0 converts to 0 and passes.
  if (!boost::conversion::try_lexical_convert(text, value) || (text.find('-') != std::string::npos && value != 0))
    throw po::invalid_option_value(text);
  target = boost::any(DiscoveryTimeout{value});
}

// Entries without a po::value are plain switches. handleOptions looks every entry up by its long
// name, so a renamed entry needs the same change there.
po::options_description OptionTable() {
  po::options_description table("Allowed options");
  // clang-format off
  table.add_options()
    ("help,h", "Produce this message.")
    ("version", "Show the version information.")
    ("verbose,v", "Show additional information. (e.g. all network adapters with the connected gev devices)")
    ("silent", "Show only fatal errors (overrides verbose)")
    ("timeout,t", po::value<DiscoveryTimeout>(),
     "Timeout (in ms) to wait for cameras to answer discovery broadcast message.")
    ("all,a", "set an ip address matching the subnet of connected network interface for all detected GEV devices. Additional device specific options will be ignored.")
    ("camera,c", po::value<std::string>(), "set an ip address matching to the subnet of the network interface for the selected device (by serial number or MAC address)")
    ("ip,i", po::value<std::string>(), "Set the target IP address (eg. 169.254.23.12). Works only in combination with camera option!")
    ("subnet,s", po::value<std::string>(), "Set the target subnet (eg. 255.255.0.0). Works only in combination with ip option!")
    ("persistent,p", "Configure persistent ip address. This option can be combined with 'all'.")
    ("no-persistent", "Disable persistent ip address.")
    ("dhcp", "Enable dhcp mode of device")
    ("no-dhcp", "Disable dhcp mode of device")
    ("arp", "Add static ARP entry to avoid packet loss. (Windows only)")
    ("no-rp-filter", "Disable reverse path filtering. (Linux only)")
    ("rp-filter", "Restore reverse path filtering. (Linux only)");
  // clang-format on
  return table;
}

std::string TableText(const po::options_description& table) {
  std::ostringstream text;
  text << table;
  return text.str();
}

uint32_t ClassfulMask(uint32_t ip) {
  if (ip < 0x80000000u) return 0xFF000000u;
  if (ip < 0xC0000000u) return 0xFFFF0000u;
  if (ip < 0xE0000000u) return 0xFFFFFF00u;
  return 0;
}

}  // namespace

std::string OptionTableText() { return TableText(OptionTable()); }

Options handleOptions(int argc, char** argv) {
  Options options;
  const po::options_description table = OptionTable();
  po::positional_options_description positional;
  // Bare arguments fill camera, ip and subnet in this order, one each; a fourth makes the parser
  // throw.
  positional.add("camera", 1).add("ip", 1).add("subnet", 1);

  try {
    po::variables_map vm;
    po::store(po::command_line_parser(argc, argv).options(table).positional(positional).run(), vm);
    po::notify(vm);

    // The whole command line has been parsed by now, so a bad option elsewhere is reported even
    // when help is asked for.
    if (vm.count("help")) {
      if (LogLibrary::Instance().Active()) {
        LogLine(LogInfo, Module, Function, "Version: ", KilnsetVersion);
        LogLine(LogInfo, Module, Function, "Usage: ",
                Printable((argc > 0 && argv[0] != nullptr) ? argv[0] : ""), " [options] [camera] [ip] [subnet]");
        const std::string text = TableText(table);
        std::size_t start = 0;
        // Each line of the table becomes its own log entry; what follows the last line break is
        // logged too, even when it is empty.
        for (;;) {
          const std::size_t end = text.find('\n', start);
          LogLine(LogInfo, Module, Function, text.substr(start, end == std::string::npos ? end : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
      std::exit(0);
    }
    if (vm.count("version")) {
      LogLine(LogInfo, Module, Function, "Version: ", KilnsetVersion);
      std::exit(0);
    }
    if (vm.count("verbose")) {
      LogLine(LogInfo, Module, Function, "Version: ", KilnsetVersion);
      options.verbose = true;
      SetVerboseLog();
    }
    // Comes after verbose so that silent has the last word when both are given.
    if (vm.count("silent")) DisableConsoleLog();
    if (vm.count("timeout")) options.timeout = vm["timeout"].as<DiscoveryTimeout>().milliseconds;
    if (vm.count("all")) {
      options.all = true;
      options.show = false;
    }
    if (!options.all) {
      if (vm.count("camera")) {
        options.camera = vm["camera"].as<std::string>();
        options.show = false;
      }
      if (vm.count("ip")) {
        const std::string text = vm["ip"].as<std::string>();
        const std::size_t slash = text.rfind('/');
        const std::string addressPart = slash == std::string::npos ? text : text.substr(0, slash);
        const std::string maskPart = slash == std::string::npos ? std::string() : text.substr(slash);
        options.ip = ParseIPv4(addressPart);
        options.subnet = maskPart.empty() ? IPv4Address(ClassfulMask(options.ip.GetValue()))
                                          : ParseIPv4(maskPart);
      }
      // Must follow ip, so that an explicit subnet replaces the mask derived there.
      if (vm.count("subnet")) options.subnet = ParseIPv4(vm["subnet"].as<std::string>());
    }
    // persistent wins over no-persistent, and no-persistent is ignored together with all.
    if (vm.count("persistent"))
      options.persistent = 1;
    else if (!options.all && vm.count("no-persistent"))
      options.persistent = 0;
    if (!options.all) {
      if (vm.count("dhcp"))
        options.dhcp = 1;
      else if (vm.count("no-dhcp"))
        options.dhcp = 0;
      if (vm.count("arp")) options.arp = true;
      if (vm.count("rp-filter")) {
        options.rpFilter = 1;
        options.show = false;
      } else if (vm.count("no-rp-filter")) {
        options.rpFilter = 0;
        options.show = false;
      }
    }
  } catch (const std::exception&) {
    // Exceptions from ParseIPv4 arrive here as well as those of the parser.
    LogLine(LogError, Module, Function, "Invalid cmd line option!");
    LogLine(LogInfo, Module, Function, TableText(table));
    throw;
  }
  return options;
}
