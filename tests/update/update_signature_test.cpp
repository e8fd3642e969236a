// Update files are accepted only with an Ed25519 signature by a trusted key, served at the file's own
// address + ".sig".
#include "update/signature.h"

#include "settings/inifile.h"
#include "platform/files.h"
#include "tests/support/files.h"
#include "tests/support/signingkey.h"
#include "tests/support/testserver.h"
#include "update/download.h"
#include "update/handover.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

TEST(SignatureTest, SignatureBodyIsRawOrBase64Of64Bytes)
{
    // 0xA5 is not a Base64 character, so the raw cases cannot decode by accident. 64 raw bytes, or
    // their Base64 with surrounding whitespace or line wraps, decode. 63 or 65 bytes, the Base64
    // of 63 bytes, a stray '*' and an empty body all give empty.
    const QByteArray raw = QByteArray(64, '\xA5');
    const std::pair<QByteArray, QByteArray> cases[] = {
        {raw, raw},
        {raw.toBase64(), raw},
        {" " + raw.toBase64() + "\r\n", raw},
        {raw.toBase64().insert(64, '\n') + '\n', raw}, // as `openssl base64` wraps it
        {raw.left(63), {}},
        {raw + 'x', {}},
        {raw.left(63).toBase64(), {}},
        {"*" + raw.toBase64().mid(1), {}},
        {{}, {}},
    };
    for (const auto &[body, decoded] : cases)
        EXPECT_EQ(update::decodeSignature(body), decoded) << body.toStdString();
}

TEST(SignatureTest, OnlyATrustedKeysSignatureOverTheseBytesVerifies)
{
    const testsupport::SigningKey trusted, other;
    const QByteArray data = "the offered program";
    const QByteArray signature = trusted.sign(data);
    // A signature verifies if any listed key accepts it. The release key alone does not accept the
    // test key's signature.
    const QList<QByteArray> keys{update::releaseKey(), trusted.publicPem()};
    EXPECT_TRUE(update::signatureValid(data, signature, keys));
    EXPECT_FALSE(update::signatureValid(data, other.sign(data), keys));
    EXPECT_FALSE(update::signatureValid(data + ' ', signature, keys));
    EXPECT_FALSE(update::signatureValid(data, signature, {update::releaseKey()}));
    // Unparseable and empty key entries make verification fail rather than pass.
    EXPECT_FALSE(update::signatureValid(data, signature, {"not a key", {}}));
    QByteArray flipped = signature;
    // Flipping the lowest bit of byte 10 is enough to make a signature fail.
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(update::signatureValid(data, flipped, keys));
}

TEST(SignatureTest, TheReleaseKeyBuiltInIsTheConfiguredOne)
{
    // trustedKeys always starts with the built-in release key. It appends the named file's bytes
    // as they are, without checking them at this stage, and adds nothing when the file is missing.
    EXPECT_EQ(update::releaseKey(), readFile(QStringLiteral(MOLAN_SOURCE_DIR "/update/release-key.pem")));
    QTemporaryDir dir;
    EXPECT_EQ(update::trustedKeys(dir.filePath(QStringLiteral("missing.pem"))), QList<QByteArray>{update::releaseKey()});
    writeFile(dir.filePath(QStringLiteral("k.pem")), "PEM");
    EXPECT_EQ(update::trustedKeys(dir.filePath(QStringLiteral("k.pem"))), (QList<QByteArray>{update::releaseKey(), "PEM"}));
}

// What the server offers at "/new.exe.sig".
enum class Sig { Raw, Base64, Missing, Truncated, OtherKey, OtherBytes };

// accepted is the expected result: the updater copy holds the program and the state file exists.
// Otherwise the copy reads as empty and there is no state file.
struct SignedCase {
    const char *name;
    Sig sig;
    bool trustKey; // the test key is named as the extra trusted key
    bool accepted;
};

void PrintTo(const SignedCase &c, std::ostream *os) { *os << c.name; }

class SignedDownloadTest : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedDownloadTest, OnlyASignedFileBecomesTheUpdaterCopy)
{
    const SignedCase &c = GetParam();
    const testsupport::SigningKey key, other;
    // The program is served by HEAD (size) and GET. The signature is fetched from /new.exe.sig,
    // which gives 404 in the Missing case.
    const QByteArray program = QByteArray(6000, 'p') + "new";
    QByteArray signature;
    switch (c.sig) {
    case Sig::Raw: signature = key.sign(program); break;
    case Sig::Base64: signature = key.sign(program).toBase64() + "\n"; break;
    case Sig::Missing: break;
    // 40 bytes is not a 64-byte signature, so it fails at decoding.
    case Sig::Truncated: signature = key.sign(program).left(40); break;
    case Sig::OtherKey: signature = other.sign(program); break;
    case Sig::OtherBytes: signature = key.sign(program + "!"); break;
    }
    testsupport::TestServer server(testsupport::serveRequests([&](const QByteArray &request) {
        const QByteArray line = testsupport::requestLine(request);
        if (line.startsWith("GET /new.exe.sig ") && c.sig != Sig::Missing)
            return testsupport::reply(200, "OK", signature);
        if (line.startsWith("HEAD /new.exe "))
            return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(program.size()) + "\r\n\r\n";
        if (line.startsWith("GET /new.exe "))
            return testsupport::reply(200, "OK", program);
        return testsupport::reply(404, "Not Found");
    }));

    QTemporaryDir dir;
    const update::UpdateFiles files{dir.filePath(QStringLiteral("molanocr")), dir.path() + u'/', QStringLiteral("zuziruzive")};
    writeFile(files.executable, "old program");
    const QString keyFile = dir.filePath(QStringLiteral("update.pem"));
    writeFile(keyFile, key.publicPem());
    http::HttpClient client(http::HttpClient::Transport::Plain);
    client.setReadTimeout(30000);
    const QString address = server.url(QStringLiteral("/new.exe"));
    update::fileftpdown(client, address, files.downloadTarget(), files.stateFile());
    ASSERT_EQ(readFile(files.downloadTarget()), program);

    const auto verified = [&](const QString &path) {
        // With trustKey false an empty path is passed, leaving only the release key, so even a
        // good signature by the test key is rejected.
        return update::updateFileSigned(client, address, path, update::trustedKeys(c.trustKey ? keyFile : QString()));
    };
    const update::Taken taken = update::takeDownload(files, verified);
    // In every case the old program stays, and the download target is gone whether or not it is
    // accepted.
    EXPECT_EQ(taken, c.accepted ? update::Taken::Ready : update::Taken::Unverified) << c.name;
    EXPECT_EQ(readFile(files.executable), "old program") << c.name;
    EXPECT_FALSE(platform::fileExists(files.downloadTarget())) << c.name;
    EXPECT_EQ(readFile(files.updaterCopy()), c.accepted ? program : QByteArray()) << c.name;
    EXPECT_EQ(platform::fileExists(files.stateFile()), c.accepted) << c.name;
    // The signature fetch is the last request the server saw, so the check runs after the
    // download.
    EXPECT_EQ(testsupport::requestLine(server.requests().last()), "GET /new.exe.sig HTTP/1.1") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignedDownloadTest,
    testing::Values(SignedCase{"raw signature", Sig::Raw, true, true},
                    SignedCase{"Base64 signature", Sig::Base64, true, true},
                    SignedCase{"no signature", Sig::Missing, true, false},
                    SignedCase{"truncated signature", Sig::Truncated, true, false},
                    SignedCase{"signature by an untrusted key", Sig::OtherKey, true, false},
                    SignedCase{"signature of other bytes", Sig::OtherBytes, true, false},
                    SignedCase{"good signature, key not named in the settings", Sig::Raw, false, false}));

// Whether `program`, downloaded as /new.exe, passes the signature check against what `server`
// serves at /new.exe.sig, with `key`'s public half as the trusted key.
bool signedAsServed(http::HttpClient &client, const testsupport::TestServer &server,
                    const testsupport::SigningKey &key, const QByteArray &program,
                    const http::TransferLimit &limit = update::slowDownloadLimit)
{
    // Only the .sig request reaches the server. The program bytes are written locally under the
    // name new.exe.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.exe"));
    writeFile(path, program);
    const QString keyFile = dir.filePath(QStringLiteral("update.pem"));
    writeFile(keyFile, key.publicPem());
    client.setReadTimeout(30000);
    return update::updateFileSigned(client, server.url(QStringLiteral("/new.exe")), path,
                                    update::trustedKeys(keyFile), limit);
}

// A huge ".sig" is refused after the few hundred bytes a signature may take, not read into memory.
TEST(SignatureTest, AHugeSignatureBodyIsRefusedWithoutReadingIt)
{
    const testsupport::SigningKey key;
    const QByteArray program = QByteArray(6000, 'p');
    // The claimed length is 200 MiB. sent is atomic because the server handler and the test body
    // both read it.
    constexpr qint64 claimed = 200LL * 1024 * 1024;
    std::atomic<qint64> sent = 0;
    testsupport::TestServer server([&](testsupport::Peer &peer) {
        if (peer.readRequest().isEmpty())
            return;
        // A valid signature first, so only the size can make it fail, then the rest of 200 MB.
        QByteArray piece = key.sign(program).toBase64() + '\n';
        // A valid Base64 signature plus newline is sent first, and the filler is only newlines.
        // That whitespace would still decode, so only the size can cause the refusal.
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(claimed) + "\r\n\r\n" + piece))
            return;
        sent += piece.size();
        piece = QByteArray(64 * 1024, '\n');
        // The loop ends when a send fails, which happens once the client has closed the
        // connection.
        while (sent < claimed && peer.send(piece))
            sent += piece.size();
    });
    http::HttpClient client(http::HttpClient::Transport::Plain);
    EXPECT_FALSE(signedAsServed(client, server, key, program));
    // What the server got rid of before the client hung up fits in the sockets' buffers.
    EXPECT_LT(sent, 32LL * 1024 * 1024);
}

// A good signature that trickles in a byte at a time is given up as the download would be (here
// at less than 1 KiB in 0.5 s instead of 60 s).
TEST(SignatureTest, ATrickledSignatureIsGivenUp)
{
    const testsupport::SigningKey key;
    const QByteArray program = QByteArray(6000, 'p');
    // The Base64 of a 64-byte Ed25519 signature is 88 characters. At 50 ms per byte that takes
    // over 4 s, far more than the half-second window allows.
    const QByteArray signature = key.sign(program).toBase64();
    testsupport::TestServer server([&](testsupport::Peer &peer) {
        if (peer.readRequest().isEmpty()
            || !peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(signature.size()) + "\r\n\r\n"))
            return;
        for (const char c : signature) {
            if (!peer.send(QByteArray(1, c)))
                return;
            peer.pause(50);
        }
    });
    http::HttpClient client(http::HttpClient::Transport::Plain);
    // The limit {0, 500, 1024} applies only to this check. slowWindowMs returning to 0 shows the
    // client's own limits were restored afterwards.
    EXPECT_FALSE(signedAsServed(client, server, key, program, {0, 500, 1024}));
    EXPECT_EQ(client.transferLimit().slowWindowMs, 0); // the client's own limits are back
}

} // namespace
