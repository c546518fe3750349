/*
 * Builds the words of the version line, the main help and each command's own help, and hands them
 * back as strings; printing them is left to the caller. The pieces that differ between Windows and
 * other systems are constants picked by the preprocessor, and the functions splice them into text
 * that both systems share. The main help takes in the general options and the table of exit
 * statuses, while a command's help only points back to the main help for them. No state is kept,
 * so the functions may be called in any order.
 */
#include "HelpText.h"

#include "Version.h"

namespace vexlo {

namespace {

// What differs by system: the ports' names, the environment's notation, the spool's default,
// what ends a run, and the commands that only one system has. Each system's help says what is
// true there.
#ifdef _WIN32
constexpr const char* kPortOption =
    R"(  -p, --port PORT      the controller's port: a COM number (3 or COM3), its device name
                       (\\.\COM12), or auto to scan COM1 up to --highest for it
                       (default: %VEXLO_PORT%, else auto)
)";
// Goes into the command list of MainHelp as it stands, so its description must start in the same
// column as the others there (25 characters in) and the line must bring its own line break.
constexpr const char* kSimulateCommand =
    "  simulate               (Linux only; here --simulate gives a controller as COM1)\n";
// Each constant of this branch has a twin of the same name in the #else branch, which lets the
// functions below do without conditions. One added on this side alone breaks the build on the
// other system.
constexpr const char* kServiceCommand =
    "  service ACTION         publish as the Windows service vexlo-publish\n";
// Lands in the middle of a line of ExitStatuses, so it carries no line break. kPortOption spells
// the same variable out by itself; a new name has to be changed in both.
constexpr const char* kPortVariable = "%VEXLO_PORT%";
// Completes the line for status 10, which then reads "the command is not in this build: simulate,
// which runs on Linux". It has to agree with the remark in kSimulateCommand.
constexpr const char* kNotInBuild = "simulate, which runs on Linux";
// Ends the phrase "FILE (blanks at its end aside), else" in the help of publish; the line break
// after it comes from the literal that follows.
constexpr const char* kPasswordVariableText = "%VEXLO_MQTT_PASSWORD%";
// A raw literal, because the backslashes of the paths must come out as typed; in an ordinary
// literal each would start an escape sequence. The final line break lets --spool-limit begin on a
// line of its own.
constexpr const char* kSpoolDefault =
    R"(  --spool DIR           where messages wait (default %LOCALAPPDATA%\Vexlo\spool; the
                        service's: %ProgramData%\Vexlo\spool, unless publish.conf names one)
)";
// The last piece of publish's help, so it must end with a line break: CommandHelp adds its closing
// sentence right after it.
constexpr const char* kEndOfRun =
    "Ctrl-C, Ctrl-Break or closing the console window end it cleanly (status 0); the\n"
    "service ends it with its Stop.\n";
#else
// A raw literal opened by R"( ends at the first closing parenthesis directly followed by a double
// quote. The parentheses inside this text are followed by other characters, so it runs on to the
// last line; keep to that when rewording.
constexpr const char* kPortOption =
    R"(  -p, --port PORT      the controller's port: a COM number (3 or COM3), a device path
                       (any text with a '/': /dev/ttyUSB0, ./ttyV0), or auto to scan
                       COM1 up to --highest for it (default: $VEXLO_PORT, else auto)
)";
// With [OPTIONS] in the name there are fewer blanks before the description, which still starts 25
// characters in, as in the other lines of the list.
constexpr const char* kSimulateCommand =
    "  simulate [OPTIONS]     run a simulated controller on a pseudo-terminal\n";
// The command stays in the list here although this system lacks it, so that a reader learns where
// it exists and what serves instead.
constexpr const char* kServiceCommand =
    "  service ACTION         (Windows only; on Linux the package's systemd unit)\n";
// One character shorter than the Windows notation. The lines around it in ExitStatuses are broken
// by hand, so a much longer name would need them broken anew.
constexpr const char* kPortVariable = "$VEXLO_PORT";
// Names the one command this system lacks, as kServiceCommand does in the list; moving a command
// between systems changes both, and the Windows branch too.
constexpr const char* kNotInBuild = "service, which is for Windows";
// Only the variable's name is shown. The text around it says that the password is never given as
// an option's value.
constexpr const char* kPasswordVariableText = "$VEXLO_MQTT_PASSWORD";
// The order of the three places matters to the reader: each counts only when the one before it is
// not there. This is wording alone; the directory is not chosen here, so a changed default must be
// written here as well.
constexpr const char* kSpoolDefault =
    R"(  --spool DIR           where messages wait (default $STATE_DIRECTORY/spool, else
                        $XDG_STATE_HOME/vexlo/spool, else ~/.local/state/vexlo/spool)
)";
// The status 0 named here is kExitOk: for publish, being told to stop is a normal end and not a
// failure.
constexpr const char* kEndOfRun = "Ctrl-C or SIGTERM end it cleanly (status 0).\n";
#endif

// Starts from a std::string because two character pointers cannot be joined with +. Options
// without a short form are indented by six, so that their two dashes stand under those of "-p,
// --port". Only MainHelp includes this text.
std::string GlobalOptions() {
    return std::string("Options (before or after the command):\n") + kPortOption +
           R"(      --highest N      the highest COM number an auto scan tries (default 10)
      --simulate       talk to a simulated controller inside vexlo, numbered COM1
  -f, --format FORMAT  text, tsv, csv or json (default: text on a terminal, tsv otherwise)
  -q, --quiet          no progress line, no notes; set and load print no report
  -h, --help           show help (also: vexlo help COMMAND, vexlo COMMAND --help)
  -V, --version        show the version
Short options may be grouped: -qp PATH is -q -p PATH.
)";
}

// The numbers are typed by hand and mirror the enum in ExitStatus.h, 0 to 16; nothing in the code
// ties the two together, so a new or changed status must be entered in both. The text is cut twice
// to let in a constant: status 2 comes out as "(a --port or $VEXLO_PORT that names no port)" on
// Linux, and status 10 ends with kNotInBuild.
std::string ExitStatuses() {
    return std::string(R"(Exit status:
  0  success
  1  a file, or standard output, could not be read or written
  2  usage error: unknown command or option, bad argument, unknown or ambiguous
     parameter name, "Wrong port!" (a --port or )") +
           kPortVariable + R"( that names no port), a
     configuration file (--config) with errors
  3  no controller: "Device not found!", "COMn open failed!", "Device not connected!";
     the port gave no valid answer to the identification, whether it stayed silent or
     sent noise, replies with wrong checksums or error replies
  4  the controller failed: "Device not responding (timeout)!", its error replies
     ("Device: ..."), "Wrong checksum!", an unexpected reply
  5  refused value: "Invalid or too big value!" (with what a value must look like), a
     settings file with errors; nothing is written
  6  the controller stored a value other than the one written
  7  publish, fleet: the broker refused the login (at start)
  8  publish, fleet: the TLS check of the broker failed (at start)
  9  publish, fleet: the broker's host name is unknown (at start)
 10  the command is not in this build: )" +
           kNotInBuild + R"(
 11  fleet: a vehicle needs a visit
 12  fleet, rollout plan/status: the table is incomplete (the broker dropped some)
 13  fleet, rollout plan/status: no vehicle found under the root
 14  publish --count: messages still wait in the spool for the broker
 15  rollout start: stopped (a refusal, a failure or a time-out past --max-failures,
     Ctrl-C), or a vehicle failed within --max-failures
 16  rollout start: all that was sent was applied, but some vehicles were left out
)";
}

}  // namespace

// The line break is part of the result. Beginning with a std::string turns each + into an append.
std::string VersionText() {
    return std::string("vexlo ") + VEXLO_VERSION + "\n";
}

// The order of the joins is the order on the screen: commands, the naming rule, options, output,
// exit statuses. The first literal stops just after a line break, so that the two system-dependent
// command lines slip in before help, whose two leading blanks open the next literal. The line
// break before "Output:" makes the empty line after the options. A new command needs a line here
// and a branch in CommandHelp.
std::string MainHelp() {
    return std::string(R"(Usage: vexlo [OPTIONS] COMMAND [ARGS]
Read, write, back up and watch a Vexlo power-supply controller on a serial port.

Commands:
  ports                  list the COM numbers, their device paths and descriptions
  identify               show the controller's identification
  list                   list the parameters: names, units, descriptions
  get NAME... | --all    read parameters
  set NAME VALUE         write a parameter and show what the controller stored
  dump [FILE]            save every parameter to a settings file (default: stdout)
  load FILE [--dry-run]  write the settings of a file that differ from the controller's
                         (load and dump: several --port, or --all-ports, for many
                         controllers at once)
  monitor [--reconnect]  show VIN, IGN, 5V and 3.3V, one line per poll
  publish --broker URL   send the readings, settings and events to an MQTT broker
  fleet --broker URL     show every vehicle on the broker, those that need a visit first
  rollout keygen | plan | start | status
                         a signed profile to the fleet in waves, stopped at a failure
)") + kSimulateCommand +
           kServiceCommand + R"(  help [COMMAND]         show this help, or a command's

A parameter NAME is its full name, or any unambiguous start of it, in any case:
  vexlo get "max. allowed"      vexlo set "Off-delay MODE 0" 01:30:00

)" + GlobalOptions() +
           "\nOutput: an aligned table on a terminal; when piped, tab-separated records without a\n"
           "header (monitor: CSV with a header). --format chooses. Text is UTF-8 with LF line\n"
           "ends, on Windows too when it goes to a file or pipe (to a console it shows as "
           "typed).\n\n" +
           ExitStatuses();
}

// Compares the whole name, case included: "dump" gives its text and the closing sentence, "Dump"
// gives an empty string. An empty result has two meanings, a command that words its own help or an
// unknown one, and the caller has to tell them apart by the name.
std::string CommandHelp(const std::string& command) {
    std::string text;
    if (command == "ports") {
        // The text begins right behind the opening parenthesis, since a line break there would
        // print as an empty first line. The same holds for the other raw texts below.
        text = R"(Usage: vexlo ports
List the COM numbers this program gives the serial ports, with their device paths and
descriptions. COM numbers name ports for --port. No controller is needed.
Columns: PORT, DEVICE, DESCRIPTION.
)";
    } else if (command == "identify") {
        // The 16 characters are the length that DeviceSession.h gives for Identification(); the
        // two statements belong together.
        text = R"(Usage: vexlo identify
Open the port, ask the controller for its identification and show it (16 characters).
Columns: PORT, IDENTIFICATION.
)";
    } else if (command == "list") {
        // Promises that the command works with nothing connected, so making list open a port would
        // break this text.
        text = R"(Usage: vexlo list
List the parameters that can be read and written, in the tester's order. No controller is
needed. Columns: NAME, UNIT, DESCRIPTION.
)";
    } else if (command == "get") {
        // A shortened NAME will do here, and for set as the example in MainHelp shows, but load
        // asks for full names. Keep the two rules apart when copying text between these branches.
        text = R"(Usage: vexlo get NAME...
       vexlo get --all
Read parameters from the controller and show each value as the tester window shows it.
NAME is a parameter's full name or an unambiguous start of it, case ignored.
Columns: NAME, VALUE, UNIT, RAW (the raw bytes in hexadecimal).

  -a, --all   read every parameter
)";
    } else if (command == "set") {
        // This literal needs the longer TEXT delimiter: the sample note ends in "(steps of 10)"
        // followed by a double quote, which would close a plain raw literal in mid-sentence. In
        // that sample 2505 lies halfway between two steps of 10 and goes up to 2510. Status 5 is
        // given before anything is sent, status 6 after the controller has answered the write.
        text = R"TEXT(Usage: vexlo set NAME VALUE
Write one parameter. VALUE is the whole text, blanks around it aside: a number (digits,
an optional sign, '.' as the decimal point; no exponent, no unit), or hh:mm:ss from
00:00:00 to 17:59:59 for durations. Anything else gives "Invalid or too big value!" with
what is expected, exit status 5, and nothing is sent. The number is rounded to the
parameter's step, and limited to the largest or smallest value it holds.
The controller's answer is shown (columns NAME, VALUE, UNIT, RAW). When it shows another
number than the one typed, a column NOTE says so ("2505 becomes 2510 (steps of 10)").
When the controller holds another raw value than the one sent, the exit status is 6.
)TEXT";
    } else if (command == "dump") {
        // Besides the command, this text defines the settings file, and the help of load sends its
        // readers here for it. Splitting at the last " = " allows a name to contain one: "a = b =
        // 5" is the name "a = b" with the value 5. The pledge about a failed write is the same
        // that FileReplace.h makes for WriteFileAtomically.
        text = R"(Usage: vexlo dump [FILE]
Read every parameter and save them as a settings file (to standard output when FILE is
missing or -). Nothing at FILE is lost: a regular file is replaced only once everything
has been read and written beside it (keeping its permissions and owner); a symbolic link
stays and its target is written; a file with other hard links, a FIFO or a device is
written in place. A write that fails (a full disk or device) gives exit status 1 and
leaves an existing file as it was.

       vexlo dump --port PORT --port PORT... FOLDER
       vexlo dump --all-ports FOLDER
Read several controllers side by side and save each one's settings in FOLDER, in a file
named after its port and identification (COM3_VexloSim_v1.0.0.txt; characters that a
file name cannot hold become _). --all-ports: every port up to --highest where a
controller answers. One line per port (columns PORT, IDENTIFICATION, FILE); the exit
status is that of the first port that failed.

Settings file: UTF-8 text, one "name = value" line per parameter; the name is everything
before the last " = " on the line and the value everything after it, each without the
blanks around it. Lines whose first non-blank character is '#' and blank lines are comments.
)";
    } else if (command == "load") {
        // The order told here is the guarantee: the whole file is checked, then the parameters are
        // read, then those that differ are written. So status 5 means that nothing was written,
        // while status 6 can only follow a write. The rules for values and for the file format are
        // referred to set and dump rather than repeated.
        text = R"(Usage: vexlo load FILE [--dry-run]
Write the settings of a settings file (see vexlo dump --help; - reads standard input)
to the controller. Every line is checked first: an unknown name, a name given twice or a
value that set refuses (see vexlo set --help) is reported with its line number, and then
nothing is written (exit status 5). Then each named parameter is read, and only those
whose value differs are written; each answer is checked against the value sent (exit
status 6 when the controller stored another). The parameters that changed are shown with
their old and new values (columns NAME, OLD, NEW, UNIT, and NOTE when a value of the file
becomes another number). Names must be given in full (case ignored); parameters the file
does not name are left alone.

       vexlo load FILE --port PORT --port PORT... [--dry-run]
       vexlo load FILE --all-ports [--dry-run]
Write the file to several controllers side by side, one thread a port, once the file is
checked (nothing is written anywhere if it has an error). Each port is served as above;
one line per port (columns PORT, IDENTIFICATION, WRITTEN or with --dry-run DIFFERENT,
UNCHANGED, FAILED: parameters not brought to the file's value), then each port's error
on stderr. The exit status is that of the first port that failed, 0 when none did.

  -n, --dry-run   read and compare only; show what would change, write nothing
      --all-ports every port up to --highest where a controller answers
)";
    } else if (command == "monitor") {
        // The longest interval, 86400 seconds, is one day, and publish states the same range. The
        // names vin, ign, rail_5v and rail_3v3 also appear in the readings of publish and as keys
        // in FleetColumns, so a new name here concerns all three.
        text = R"TEXT(Usage: vexlo monitor [--interval SECONDS] [--count N] [--reconnect]
Poll the four live readings (VIN, IGN, the 5 V and 3.3 V rails, in volts) and print one
line per poll with a local time stamp (ISO 8601), until Ctrl-C (exit status 0) or N
polls. On a terminal the lines form an aligned table; piped, they are CSV with a header
(time,vin,ign,rail_5v,rail_3v3). --format chooses; json gives one object per line.

  -i, --interval SECONDS   time between polls, 0.1 to 86400 (default 1)
  -c, --count N            stop after N lines of readings
  -r, --reconnect          when the controller stops answering or the port goes away,
                           say so on stderr with the time, open the port and identify the
                           controller every 2 s until it answers, and go on; an empty line
                           (json: {"time": ..., "gap": true}) marks the missing readings.
                           Only Ctrl-C or --count end it.
)TEXT";
    } else if (command == "publish") {
        // Six pieces make this text: three literals with the password variable, the spool's
        // default and the end of a run between them. Wrapping the variable in std::string is what
        // makes the first + legal. The default of 302400 messages is 7 days of 86400 seconds
        // divided by 2, one sample every 2 seconds; at the default interval of 1 second the
        // samples alone reach it in 3.5 days. The back-off goes 1, 2, 4, 8, 16 and then stays at
        // 30, as 32 is past the limit.
        text =
            R"TEXT(Usage: vexlo publish --broker URL [OPTIONS]
Poll the controller like monitor --reconnect and publish to an MQTT broker, under the
topic prefix (default vexlo/HOSTNAME):
  PREFIX/status          "online", or "offline" (also the broker's last will); retained
  PREFIX/controller      "online" while the controller answers, else "offline"; retained
  PREFIX/identification  {"identification", "port", "time"}; retained
  PREFIX/settings        [{"name", "value", "unit"}, ...] read at identification; retained
  PREFIX/readings        {"time", "vin", "ign", "rail_5v", "rail_3v3"}, volts; QoS 1
  PREFIX/last            the latest sample as on readings, at most once a minute; retained
  PREFIX/event           {"time", "event", ...}: controller lost (reason), controller
                         back, settings changed (changes), samples dropped (count),
                         spool not written (reason), spool written again
Every message waits in the spool on disk until the broker has acknowledged it (QoS 1),
in order, across outages and restarts; the spool is synced to disk once a second.
Nothing is subscribed, unless --accept-profiles is given: then PREFIX/rollout/order
alone, for settings signed by an operator's key (see REMOTE PROFILES in vexlo(1)).

  --broker URL          mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS,
                        the host name checked against the certificate)
  --topic PREFIX        topic prefix (default vexlo/HOSTNAME)
  --user NAME           log in as NAME; the password is the first line of
  --password-file FILE  FILE (blanks at its end aside), else )TEXT" +
            std::string(kPasswordVariableText) + R"TEXT(
                        (never an option's value)
  --cafile FILE         the CA certificates to check the broker by (default: the
                        system's)
  --cert FILE, --key FILE  a client certificate and its key
)TEXT" + kSpoolDefault +
            R"TEXT(  --spool-limit N       messages the spool keeps, past it the oldest go and an event
                        says how many (default 302400: a week of samples every 2 s)
  --home-assistant      publish Home Assistant discovery messages (retained)
  --config FILE         read options from FILE first ("key = value" lines, the long
                        option names as keys, a value the rest of its line, '#' after
                        a blank a comment; the command line overrides them)
  -i, --interval SECONDS   time between polls, 0.1 to 86400 (default 1)
  -c, --count N            stop after N samples
  --accept-profiles FILE   take signed settings orders (PREFIX/rollout/order) made with
                           one of the Ed25519 public keys in FILE (PEM); results on
                           PREFIX/rollout/result, what is accepted on PREFIX/rollout/accepts
  --max-writes-per-day N   refuse an order that would write a setting more than N times
                           a day (1 to 1000, default 10)

A refused login, a failed TLS check or an unknown broker host ends a start with exit
status 7, 8 or 9; later, the broker is tried again with back-off (1 s doubling up to
30 s), and each change of the connection is reported on stderr once.
)TEXT" + kEndOfRun;
    } else if (command == "fleet") {
        // The columns repeat the titles of FleetColumns in their order. The quiet time of --wait
        // is kept by WaitQuietTime, which RunFleet reaches only without --watch. RunFleet tests
        // for an incomplete table first, then for an empty one, and for visits last: a partial
        // table with three vehicles in need gives 12, not 11. A watch that is quit returns 0
        // whatever it showed.
        text = R"TEXT(Usage: vexlo fleet --broker URL [OPTIONS]
Show the whole fleet from the broker, one row per vehicle (every ROOT/NAME/... is vehicle
NAME), read-only: it subscribes to ROOT/# and publishes nothing. Columns: NAME, VISIT,
PUBLISHER, CONTROLLER, IDENTIFICATION, TIME, VIN, IGN, 5V, 3.3V (of the last sample:
PREFIX/last, or live readings) and DIFFERENT (settings that differ from the reference).
Vehicles that need a visit come first (offline, controller lost, settings differing, a
sample outside the reference's limits, unreadable payloads), then by name. json carries
every field, the differing settings and the reasons a vehicle is unreadable.
The table is whole when the answer to a second subscription (ROOT/-vexlo-fleet-end-, which
the broker sends after all it holds for ROOT/#) has come, and then nothing retained for
--wait seconds.

  --broker URL, --user NAME, --password-file FILE, --cafile FILE, --cert FILE,
  --key FILE, --config FILE   as for publish (see vexlo publish --help)
  --topic-root ROOT     the level above the vehicles' names (default vexlo)
  --profile FILE        the reference settings: a file as dump writes it, read as load
                        reads it (refused whole on any error); default: for each
                        setting the value most vehicles hold (a tie is said as such)
  --differences         one row per differing setting: VEHICLE, NAME, VALUE, REFERENCE
  --wait SECONDS        the quiet time, after the end mark, that makes the table whole
                        (default 1)
  -w, --watch           a live table, redrawn at most once a second; q or Ctrl-C leaves

Exit status 11 when any vehicle needs a visit, 0 when none does; 7, 8 or 9 for a refused
login or subscription, a failed TLS check or an unknown broker host.
)TEXT";
    } else if (command == "rollout") {
        // The sizes in --waves are running totals: with 40 targets the default 1,10%,100% sends to
        // 1 vehicle, then to 3 more to make 4, then to the other 36. --max-failures is the number
        // tolerated, so with 0 the first failure stops the rollout and with 2 the third does. Two
        // options take a key and must not be mixed up: --key is for the TLS login, --signing-key
        // signs the orders.
        text = R"TEXT(Usage: vexlo rollout keygen FILE
       vexlo rollout plan --broker URL --profile FILE [OPTIONS]
       vexlo rollout start --broker URL --profile FILE --signing-key FILE [OPTIONS]
       vexlo rollout status --broker URL [--rollout ID] [OPTIONS]
A profile (a settings file as dump writes it) to the vehicles whose publish takes signed
orders (publish --accept-profiles), in waves, stopped at the first failure.

  keygen FILE   make an Ed25519 key pair: the private key in FILE (its owner's only),
                the public half in FILE.pub for the vehicles; prints its fingerprint;
                writes over no file
  plan          read-only: for each vehicle what would change, or why it is left out
                (offline, controller lost, does not accept profiles, does not accept
                this key, already holds the profile, already applied this rollout,
                would refuse it at its last readings)
  start         one signed order per vehicle (retained on ROOT/NAME/rollout/order),
                wave by wave; each wave waits for every vehicle's result or its time.
                A refusal, a failure or a time-out counts against --max-failures; past
                it no later wave is sent and the orders not yet taken are withdrawn.
                Every order is cleared at the end. Ctrl-C stops as a failure does.
                Again with the same profile: goes on where the last start ended.
  status        each vehicle's last order and result, from what the vehicles retain

  --broker URL, --user NAME, --password-file FILE, --cafile FILE, --cert FILE,
  --key FILE, --config FILE   as for fleet (--key: the TLS client key)
  --topic-root ROOT     the level above the vehicles' names (default vexlo)
  --wait SECONDS        as for fleet: the quiet time that makes the fleet whole
  --profile FILE        the settings to roll out, read as load reads them
  --signing-key FILE    the operator's Ed25519 key in PEM (plan: the public half will do)
  --vehicles NAME,...   only these vehicles
  --waves LIST          the waves' sizes, adding up: counts and shares of the targets
                        (default 1,10%,100%: one vehicle, then up to a tenth, then all)
  --max-failures N      failures that do not stop it (default 0: the first stops it)
  --wave-timeout TIME   a wave's time for its results: 90, 90s, 5m, 2h, 1d (default 5m)
  --expires TIME        an order's life from its sending, 1m to 30d (default 1h)
  --rollout ID          the rollout's id (default: profile- and the profile's digest);
                        status: only this rollout's vehicles

The report: VEHICLE, WAVE, STATE (left out, queued, sent, in progress, succeeded,
failed, timed out, rejected, withdrawn), CHANGES, REASON; plan: VEHICLE, WAVE, PLAN,
CHANGES, REASON. Exit status of start: 0 all applied, 15 stopped (or a vehicle failed
within --max-failures), 16 some left out; plan and status: 0.
plan and status need the right to read ROOT/#; start to write ROOT/+/rollout/order too.
)TEXT";
    } else if (command == "service") {
        // Not bound to a system by the preprocessor, so the text can be shown on Linux too; hence
        // the "(Windows)" in its usage line. The paths need the raw literal for their backslashes.
        text = R"TEXT(Usage: vexlo service run | stand-in | install [stand-in] | remove (Windows)
publish as the Windows service vexlo-publish, which the installer sets up. Its settings
are %ProgramData%\Vexlo\publish.conf (the keys of publish --config), its spool
%ProgramData%\Vexlo\spool, the broker's password the first line of
%ProgramData%\Vexlo\publish.password, which only SYSTEM and Administrators may read;
it logs to the Application event log (source vexlo-publish) and publish.log there.
  run        what the service manager starts (sc start vexlo-publish)
  stand-in   the service with a run that publishes nothing, to check the set-up
  install    set up the service (started by hand), its restarts, its event source,
             the folder, the password file and, where there is none, publish.conf
             with every key commented out; the installer runs it. install
             stand-in: the same with the stand-in as the service's run
  remove     stop and remove the service and its event source; the files stay.
             Exit status 1 when there is no service to remove
)TEXT";
    } else if (command == "simulate") {
        // Leaves before the closing sentence is added, so the caller gets an entirely empty string
        // and must fetch the simulator's own text.
        return {};  // the simulator words its own help
    } else if (command == "help") {
        // Ordinary literal, so its line breaks are written out; the last one is needed as in the
        // other branches.
        text = "Usage: vexlo help [COMMAND]\nShow the help of vexlo or of one command.\n";
    } else {
        // An unknown command is no error at this level: the empty string lets the caller word the
        // message and choose the status. A command listed in MainHelp but without a branch here
        // would end up here too.
        return {};
    }
    // Each text that gets this far ends with a line break, and the one that opens this sentence
    // then makes an empty line between them. A branch whose text lacked the final break would lose
    // that gap.
    return text +
           "\nSee 'vexlo --help' for the options that every command takes and the exit statuses.\n";
}

}  // namespace vexlo
