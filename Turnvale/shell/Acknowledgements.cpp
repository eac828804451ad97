/*
 * Reads the licence text from a compiled-in Qt resource and builds the support and product
 * addresses as strings.
 */
#include "Turnvale/shell/Acknowledgements.h"

#include "Turnvale/shell/HelpContent.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

// Stays outside the namespace because Q_INIT_RESOURCE declares the resource's init function where
// it expands, and a namespace would change the symbol being linked.
static void initAcknowledgementResources() { Q_INIT_RESOURCE(TurnvaleShellResources); }

namespace turnvale {

std::string loadAcknowledgementsText()
{
    initAcknowledgementResources();
    QFile file(QStringLiteral(":/turnvale/THIRD_PARTY_LICENSES.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return kAcknowledgementsFallback;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Asked only after the conversion to QString, which is what runs the decoder; malformed UTF-8
    // gives the fallback line.
    if (decoder.hasError())
        return kAcknowledgementsFallback;
    return text.toStdString();
}

std::string supportMailURL(const std::string& subject)
{
    // Query-safe characters stay; every other UTF-8 byte becomes %XX.
    const QByteArray encoded = QByteArray::fromStdString(subject).toPercentEncoding("!$'()*,;:@/?", "+&=#");
    // The subject "A&B?" ends up as "A%26B?", so an ampersand cannot start a second field.
    return std::string("mailto:") + kSupportMailAddress + "?subject=" + encoded.toStdString();
}

std::string productPageURL() { return "https://turnvale.example/turnvale"; }

} // namespace turnvale
