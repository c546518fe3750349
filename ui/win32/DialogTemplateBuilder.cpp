#include "DialogTemplateBuilder.h"

#include "Cp1252.h"

namespace vexlo::wnd::win32 {

namespace {

// The kinds' own styles and the atoms by which a template names the predefined classes.
constexpr uint32_t kSsLeft = 0x0, kSsCenter = 0x1, kSsRight = 0x2, kSsIcon = 0x3;
constexpr uint32_t kBsPushButton = 0x0, kBsDefPushButton = 0x1, kBsGroupBox = 0x7;
constexpr uint32_t kEsLeft = 0x0;
constexpr uint16_t kButtonAtom = 0x0080, kEditAtom = 0x0081, kStaticAtom = 0x0082,
                   kComboBoxAtom = 0x0085;
// Marks a field that holds a number (an atom or a resource id) instead of a string.
constexpr uint16_t kOrdinal = 0xFFFF;

uint32_t KindStyle(ControlKind kind) {
    switch (kind) {
    case ControlKind::LText:
        return kSsLeft;
    case ControlKind::RText:
        return kSsRight;
    case ControlKind::CText:
        return kSsCenter;
    case ControlKind::Icon:
        return kSsIcon;
    case ControlKind::PushButton:
        return kBsPushButton;
    case ControlKind::DefPushButton:
        return kBsDefPushButton;
    case ControlKind::GroupBox:
        return kBsGroupBox;
    case ControlKind::EditText:
        return kEsLeft;
    case ControlKind::ComboBox:
        return 0;  // its kind is in the template's CBS_ flags
    case ControlKind::Chart:
    case ControlKind::Table:
        return 0;  // the LVS_ flags are in the template
    }
    return 0;
}

uint16_t ClassAtom(ControlKind kind) {
    switch (kind) {
    case ControlKind::LText:
    case ControlKind::RText:
    case ControlKind::CText:
    case ControlKind::Icon:
        return kStaticAtom;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::GroupBox:
        return kButtonAtom;
    case ControlKind::EditText:
        return kEditAtom;
    case ControlKind::ComboBox:
        return kComboBoxAtom;
    case ControlKind::Chart:
    case ControlKind::Table:
        return 0;  // a registered class, named by its name
    }
    return kStaticAtom;
}

class TemplateWriter {
public:
    void Word(uint16_t value) { m_words.push_back(value); }
    void Dword(uint32_t value) {
        Word(static_cast<uint16_t>(value & 0xFFFF));
        Word(static_cast<uint16_t>(value >> 16));
    }
    void Short(int value) { Word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
    // A zero-terminated UTF-16 string from the layer's Windows-1252 text.
    void Text(const char* text) {
        for (char16_t ch : Cp1252ToUtf16(text ? text : "")) Word(static_cast<uint16_t>(ch));
        Word(0);
    }
    void Wide(const wchar_t* text) {
        for (; *text; ++text) Word(static_cast<uint16_t>(*text));
        Word(0);
    }
    void Ordinal(uint16_t value) {
        Word(kOrdinal);
        Word(value);
    }
    // Each control starts on a 4-byte boundary.
    void AlignDword() {
        if (m_words.size() % 2) Word(0);
    }
    std::vector<uint16_t> Take() { return std::move(m_words); }

private:
    std::vector<uint16_t> m_words;
};

}  // namespace

const wchar_t* ControlClassName(ControlKind kind) {
    if (kind == ControlKind::Table) return kListViewClassName;
    switch (ClassAtom(kind)) {
    case kButtonAtom:
        return L"Button";
    case kEditAtom:
        return L"Edit";
    case kComboBoxAtom:
        return L"ComboBox";
    case 0:
        return kChartClassName;
    default:
        return L"Static";
    }
}

uint32_t ControlStyle(const ControlTemplate& control) {
    return KindStyle(control.kind) | control.styles;
}

std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& tpl) {
    TemplateWriter out;
    out.Word(1);         // version of the extended format
    out.Word(kOrdinal);  // its signature
    out.Dword(0);        // help id
    out.Dword(tpl.exStyles);
    out.Dword(tpl.styles & ~style::WS_VISIBLE);
    out.Word(static_cast<uint16_t>(tpl.controls.size()));
    out.Short(0);  // at (0, 0): the window is placed when first shown
    out.Short(0);
    out.Short(tpl.width);
    out.Short(tpl.height);
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(tpl.caption);
    // Font fields, present because every template has DS_SETFONT.
    out.Word(kDialogFontPoints);
    out.Word(kDialogFontWeight);
    out.Word(static_cast<uint16_t>(kDialogFontCharset << 8));  // not italic, then the character set
    out.Wide(kDialogFontFace);

    for (const ControlTemplate& c : tpl.controls) {
        out.AlignDword();
        out.Dword(0);  // help id
        out.Dword(0);  // extended style
        out.Dword(ControlStyle(c));
        out.Short(c.x);
        out.Short(c.y);
        out.Short(c.width);
        out.Short(c.height);
        out.Dword(static_cast<uint32_t>(c.id));
        if (c.kind == ControlKind::Chart || c.kind == ControlKind::Table) {
            out.Wide(ControlClassName(c.kind));
        } else {
            out.Ordinal(ClassAtom(c.kind));
        }
        if (c.kind == ControlKind::Icon) {
            out.Ordinal(static_cast<uint16_t>(c.iconId));  // the icon resource to show
        } else {
            out.Text(c.text);
        }
        out.Word(0);  // no creation data
    }
    return out.Take();
}

}  // namespace vexlo::wnd::win32
