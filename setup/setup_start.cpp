/*
 * Carries setup from its command line to its exit code. setup_win_main parses the options, takes
 * the single-instance lock unless an option waives it, and refuses to run beside the game;
 * setup_main then resets the shared SetupProgram state and serves uninstall or help at once, or
 * enters the dialog loop. The loop leaves through a relaunch, a failure, or a finished
 * configuration, after which the restart and DirectX questions may still end the run before the
 * game starts. The caller must have set own_dir before either entry is called.
 */
#include "setup/setup_start.h"

#include <array>

#include "platform/named_lock.h"
#include "platform/system.h"
#include "setup/install.h"
#include "setup/launch.h"
#include "setup/play.h"
#include "setup/probe.h"

namespace orvane::setup {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only, whatever the locale, so /U and /u are the same option.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Question {
    std::string_view caption, text;
};
// Rows stand in the order of Language, which indexes them directly.
constexpr std::array<Question, kLanguages> kRestart = {{
    {"STOP",
     "To run, the game needs Windows 95/98 be restarted to install new drivers. After this, you will have to run "
     "again '_setup.exe'.Do you want to restart now?"},
    {"ATTENTION",
     "Pour que le jeu fonctionne, il faut redémarrer Windows 95, puis demarrer à nouveau '_setup.exe'. Voulez-vous "
     "redémarrer Windows maintenant?"},
    {"STOP",
     "Um das Spiel zu starten, muessen Sie erneut Windows 95 starten und erneut  '_setup.exe' aufrufen. Wollen Sie "
     "jetzt Windows erneut starten?"},
}};
constexpr std::string_view kCheckDirectXEn =
    "Before you run the game, you should check if the DirectX  drivers are fully installed. Quit for checking?";
constexpr std::array<Question, kLanguages> kCheckDirectX = {{
    {"STOP", kCheckDirectXEn},
    {"ATTENTION",
     "Avant de commencer le jeu, vous devez vérifier que les drivers DirectX  sont correctement installés. Voulez "
     "vous quitter pour verifier?"},
    {"STOP", kCheckDirectXEn},
}};

// The dialogs' pictures need no library of their own here.
void load_custom_controls() {}

}  // namespace

std::string_view install_format_help() {
    return "Sections du fichier START.INS, chacune suivie de ses lignes :\n"
           "[NAME] le nom du jeu (exemple : Mini)\n"
           "[VERSION] sa version (exemple : 1.0)\n"
           "[EXE] le programme du jeu (exemple : _hwg.exe)\n"
           "[DIR] le répertoire d'installation proposé (exemple : /home/joueur/Mini)\n"
           "[UNINSTALL] la fin de la commande de désinstallation (exemple : _setup /u /d)\n"
           "[MINI], [NORM], [MAXI] les fichiers à copier, un par ligne (exemple : *.io)\n"
           "[END] la fin de la dernière liste\n"
           "Un nom qui commence par '*' désigne tous les fichiers qui lui ressemblent ; un nom terminé par '?' "
           "n'est copié que si le répertoire du jeu ne contient pas encore ce fichier.";
}

SetupOptions parse_setup_options(const std::vector<std::string>& args) {
    SetupOptions o;
    // A pass of its own, because the parse below returns at the first deciding option: with "/a
    // /u" it stops at /a and never sees the /u, yet the guard is already waived.
    for (const std::string& a : args)
        for (std::size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == '/' && (fold(a[i + 1]) == 'u' || fold(a[i + 1]) == 'i' || fold(a[i + 1]) == 'd')) o.guard = false;

    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Options are found anywhere in an argument, not just at its start, so "/x/i" still asks
        // for an install. The bound i + 1 keeps a trailing '/' from reading past the end.
        for (std::size_t i = 0; i + 1 < a.size(); ++i) {
            if (a[i] != '/') continue;
            switch (fold(a[i + 1])) {
                case 'u': {
                    o.uninstall = true;
                    // The path of a /d later on the line.
                    std::size_t at = i + 2;
                    // Searches the rest of this argument, then each later one from its start (at =
                    // 0). {"/u", "/d/home/x"} gives the path "/home/x"; a bare "/d" does not
                    // count, and without any path the usage message is asked for.
                    for (std::size_t kk = k; kk < args.size(); ++kk, at = 0) {
                        const std::string& b = args[kk];
                        for (std::size_t j = at; j + 1 < b.size(); ++j)
                            if (b[j] == '/' && fold(b[j + 1]) == 'd' && j + 2 < b.size()) {
                                o.path = b.substr(j + 2);
                                return o;
                            }
                    }
                    o.usage = true;
                    return o;
                }
                case 'd':
                    // Parsing goes on with the next argument, so a later /i still counts and a
                    // later /d replaces this path.
                    o.path = a.substr(i + 2);
                    i = a.size();  // the path runs to the end of its argument
                    break;
                case 'a':
                    o.flag_a = true;
                    return o;
                case 'i':
                    o.install = true;
                    return o;
                case 'h':
                    o.help = true;
                    return o;
                default:
                    break;
            }
        }
    }
    return o;
}

fs::path setup_own_directory(const char* argv0) {
    std::error_code ec;
    const std::string_view a = argv0 != nullptr ? argv0 : "";
    // "bin/setup" started in /opt gives /opt/bin. A relative name is resolved against the current
    // directory at the time of the call, and a bare name is not looked up in PATH.
    if (a.find('/') != std::string_view::npos) return fs::absolute(fs::path(a).parent_path(), ec).lexically_normal();
    return fs::current_path(ec);
}

int setup_win_main(SetupProgram& s, const std::vector<std::string>& args) {
    const SetupOptions o = parse_setup_options(args);
    if (o.guard) {
        // One setup at a time: a second one is refused, not queued.
        s.setup_lock = platform::named_lock_take_sole(kSetupLock);
        if (s.setup_lock < 0) return 1;
    }
    // Asked of unguarded runs too; the game's lock is only looked at, not taken.
    if (platform::named_lock_held(kGameLock)) return 1;
    // No check of the system's version: every Linux runs the program.
    return setup_main(s, o);
}

int setup_main(SetupProgram& s, const SetupOptions& o) {
    s.fill_services();
    // Both start at the values that ask nothing: the two questions after the loop appear only if a
    // later step changes them.
    s.directx_ready = true;
    s.restart_needed = false;
    s.current = s.own_dir;
    // Setup counts as run from the CD unless "_start.cdp" can be opened.
    s.from_cd = !can_open_file(s, "_start.cdp");
    s.language = detect_language(platform::user_language_id());

    if (o.uninstall) {
        // Kind 1 ends the process, so uninstall_game below is reached only with a path that is not
        // empty.
        if (o.usage) show_setup_message(s, 5, 1);
        uninstall_game(s, o.path);
        return 0;
    }
    if (o.help) {
        s.services.box({"Format de START.INS", std::string(install_format_help()), platform::MessageIcon::Information,
                        BoxButtons::Ok});
        return 0;
    }
    s.flag_a = o.flag_a;
    s.install_request = o.install;
    load_custom_controls();

    for (;;) {
        if (!install_or_configure(s)) return 1;
        // An install request goes before an uninstall request. Off the CD it is handed to a
        // relaunched setup; from the CD the loop goes round with the request still set, for
        // install_or_configure to act on.
        if (s.install_request) {
            if (!s.from_cd) return relaunch_setup_install(s) ? 0 : 1;
            s.current = s.own_dir;
            continue;
        }
        if (s.uninstall_request) return relaunch_setup_uninstall(s) ? 0 : 1;
        break;
    }
    // The two questions read their answers in opposite ways: for the restart, anything but Yes
    // leaves with 0, while for the DirectX check it is Yes that leaves.
    const Language l = s.language;
    // Nothing here restarts the machine: Yes goes on as after a restart.
    if (s.restart_needed && s.services.box({std::string(kRestart[l].caption), std::string(kRestart[l].text),
                                            platform::MessageIcon::Question, BoxButtons::YesNo}) != IDYES)
        return 0;
    if (!s.directx_ready && s.services.box({std::string(kCheckDirectX[l].caption), std::string(kCheckDirectX[l].text),
                                            platform::MessageIcon::Question, BoxButtons::YesNo}) == IDYES)
        return 0;
    if (s.play) return start_game(s) ? 0 : 1;
    return 0;
}

}  // namespace orvane::setup
