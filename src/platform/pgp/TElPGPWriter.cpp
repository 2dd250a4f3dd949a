/*
 * Turns a file into an OpenPGP message for public keys, passphrases or both, with optional
 * signatures. Settings, recipients and signers are settled before a file is opened, so a refused
 * setting or passphrase costs no output. Three threads then share the work: one reads the source
 * ahead, the calling thread runs librnp, and one armours and writes; bounded pipes of blocks join
 * them. A read or write failure looks like an early end of input to librnp, so the recorded errors
 * must be checked before its result counts. The message grows in a temporary file and takes the
 * destination's name after it is flushed to disk.
 */
#include "platform/pgp/TElPGPWriter.h"

#include "platform/OutputFiles.h"
#include "platform/pgp/PGPArmor.h"
#include "platform/pgp/PGPEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps OpenPGP cipher numbers to the names librnp takes, 9 giving "AES256". A number outside the
// table gives nullptr, which WriteMessage refuses; a name found here may still be missing from the
// librnp build, so it asks the library as well.
const char* cipherName(int algorithm)
{
    switch (algorithm) {
    case 1: return "IDEA";
    case 2: return "TRIPLEDES";
    case 3: return "CAST5";
    case 4: return "BLOWFISH";
    case 7: return "AES128";
    case 8: return "AES192";
    case 9: return "AES256";
    case 10: return "TWOFISH";
    case 11: return "CAMELLIA128";
    case 12: return "CAMELLIA192";
    case 13: return "CAMELLIA256";
    default: return nullptr;
    }
}

// Algorithm 0 (uncompressed) gives nullptr like an unknown number: an uncompressed message is
// asked for by turning compression off, not by this number.
const char* compressionName(int algorithm)
{
    switch (algorithm) {
    case 1: return "ZIP";
    case 2: return "ZLIB";
    case 3: return "BZip2";
    default: return nullptr;
    }
}

// The SHA-2 family alone: MD5 (1) and SHA-1 (2) give nullptr, so asking to sign with them is
// refused. Keep the cases in step with hashRank, since a ranked hash without a name would hand
// librnp a null string.
const char* hashName(int algorithm)
{
    switch (algorithm) {
    case 8: return "SHA256";
    case 9: return "SHA384";
    case 10: return "SHA512";
    case 11: return "SHA224";
    default: return nullptr;
    }
}

// Strength of the hashes signatures may use; -1 for the others.
int hashRank(int algorithm)
{
    // The numbers do not follow strength: 11 is SHA224, weaker than 8, SHA256. That is why ranks
    // are compared and not the numbers themselves.
    switch (algorithm) {
    case 11: return 0;
    case 8: return 1;
    case 9: return 2;
    case 10: return 3;
    default: return -1;
    }
}

// The key's first preferred hash at least as strong as the one asked for.
int signingHash(int asked, const QList<int>& preferred)
{
    // Asked for 8 (rank 1) with preferences 11, 9, 10: 11 has rank 0 and is passed over, 9 has
    // rank 2 and is returned. The caller has already refused an asked hash of rank -1; otherwise
    // an unranked preference such as SHA-1 would match it.
    for (int h : preferred)
        if (hashRank(h) >= hashRank(asked)) return h;
    // No preferences, or weaker ones throughout: the asked hash stands, so the result is a hash
    // that hashName knows.
    return asked;
}

// The public keys of one context, copied into another.
rnp_result_t copyPublicKeys(const pgp::Engine& from, pgp::Engine& to)
{
    rnp_output_t out = nullptr;
    rnp_result_t r = rnp_output_to_memory(&out, 0);
    if (r == RNP_SUCCESS) r = rnp_save_keys(from.ffi, "GPG", out, RNP_LOAD_SAVE_PUBLIC_KEYS);
    uint8_t* buf = nullptr;
    size_t len = 0;
    // The false asks for no copy: the buffer still belongs to `out`.
    if (r == RNP_SUCCESS) r = rnp_output_memory_get_buf(out, &buf, &len, false);
    // An empty keyring saves nothing and counts as success. fromRawData does not copy either, so
    // the import has to be over before `out` is destroyed below.
    if (r == RNP_SUCCESS && len > 0)
        r = to.ImportPublic(QByteArray::fromRawData(reinterpret_cast<const char*>(buf), qsizetype(len)));
    if (out) rnp_output_destroy(out);
    return r;
}

// Seconds since 1970 of a local date-time.
uint32_t unixTime(TDateTime t)
{
    // Zero stands for no date set and gives the present moment.
    if (t == 0) return static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
    uint16_t y, m, d, hh, mm, ss, ms;
    DecodeDate(t, y, m, d);
    DecodeTime(t, hh, mm, ss, ms);
    const qint64 secs = QDateTime(QDate(y, m, d), QTime(hh, mm, ss, ms)).toSecsSinceEpoch();
    // The format stores the time in four unsigned octets. Without this check one second before
    // 1970, -1, would be cast to 4294967295.
    if (secs < 0 || secs > 0xFFFFFFFFll)
        throw EElPGPError("La fecha del mensaje OpenPGP está fuera del rango que admite el formato.");
    return static_cast<uint32_t>(secs);
}

// True for an empty string, so the caller tests for emptiness itself. Text that passes survives
// toLatin1 unchanged.
bool printableAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
    return true;
}

// Letters beyond ASCII pass, as header lines are written in UTF-8; a tab does not. A line feed
// inside a header would split it in two, or end the headers early.
bool hasLineBreakOrControl(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// The literal data packet holds one octet of name length.
QByteArray literalName(const QString& filename)
{
    // Folders are stripped, so the message does not reveal where the file was kept.
    QByteArray name = QFileInfo(filename).fileName().toUtf8();
    if (name.size() > 255) {
        // Steps back while the first octet to be dropped continues a character. With 254 ASCII
        // letters and an "ñ" (256 octets), octet 255 is the second half of the "ñ", so the cut
        // moves to 254 and the whole letter goes.
        int cut = 255;
        while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut; // whole characters only
        name.truncate(cut);
    }
    return name;
}

// Owns librnp key handles and destroys them on every way out, exceptions included. It must go
// before the context its handles belong to, so declare it after that context; a copy would destroy
// the handles twice.
struct Handles {
    std::vector<rnp_key_handle_t> keys;
    ~Handles()
    {
        for (auto h : keys) rnp_key_handle_destroy(h);
    }
};

// Blocks handed from one thread to another, a few at most in flight so that
// memory stays flat whatever the file size; emptied blocks come back for
// reuse.
class BlockPipe {
public:
    // 1 MiB. SourceFile also reads the end of the file from a block shorter than this, so producer
    // and pipe must agree on the size.
    static constexpr qsizetype BlockSize = 1 << 20;

    // Waits for room; false once the pipe is shut.
    bool Push(QByteArray& block)
    {
        std::unique_lock lock(FMutex);
        FSpace.wait(lock, [this] { return FQueue.size() < MaxQueued || FShut; });
        // The block stays with the caller, untouched.
        if (FShut) return false;
        FQueue.push_back(std::move(block));
        // The producer gets an empty block back at once, recycled when there is one, and can go on
        // filling the same variable.
        block = takeSpare();
        FReady.notify_one();
        return true;
    }
    // Waits for a block; false when the pipe is closed and drained, or shut.
    bool Pop(QByteArray& block)
    {
        std::unique_lock lock(FMutex);
        FReady.wait(lock, [this] { return !FQueue.empty() || FClosed || FShut; });
        // Shut wins over queued blocks, while Close lets them out first: with two blocks queued, a
        // closed pipe gives two more true results and then false.
        if (FShut || FQueue.empty()) return false;
        // The consumer's finished block goes back for reuse. On its first call the variable is
        // null and there is nothing to return.
        if (!block.isNull()) FSpare.push_back(std::move(block));
        block = std::move(FQueue.front());
        FQueue.pop_front();
        FSpace.notify_one();
        return true;
    }
    // No more blocks: the consumer drains what is queued.
    void Close()
    {
        // Called by the producer's own thread, so no Push can be waiting and waking the consumer
        // is enough.
        std::lock_guard lock(FMutex);
        FClosed = true;
        FReady.notify_all();
    }
    // Both sides stop at once; what is queued is dropped.
    void Shut()
    {
        // Either side may be asleep, the producer on a full queue or the consumer on an empty one,
        // so both conditions are notified.
        std::lock_guard lock(FMutex);
        FShut = true;
        FQueue.clear();
        FReady.notify_all();
        FSpace.notify_all();
    }
    QByteArray NewBlock()
    {
        std::lock_guard lock(FMutex);
        return takeSpare();
    }

private:
    // With four blocks queued, one being filled and one being emptied, a pipe allocates at most
    // six blocks, about 6 MiB.
    static constexpr std::size_t MaxQueued = 4;
    // Call with FMutex held; the mutex is not recursive, so locking it here would deadlock Push.
    QByteArray takeSpare()
    {
        QByteArray b;
        if (!FSpare.empty()) {
            b = std::move(FSpare.back());
            FSpare.pop_back();
        }
        // Reserving the full size up front keeps appends up to BlockSize from reallocating, and
        // the capacity outlives the resize to zero.
        b.reserve(BlockSize);
        b.resize(0);
        return b;
    }

    std::mutex FMutex;
    std::condition_variable FReady, FSpace;
    std::deque<QByteArray> FQueue;
    std::vector<QByteArray> FSpare;
    bool FClosed = false;
    bool FShut = false;
};

// The source, read ahead in large blocks on a thread of its own. librnp
// logs to the standard error whenever a callback reports a failure, so a
// failed read (or write, see Stop) ends the input instead, quietly; the
// message is then thrown away for the error recorded here.
class SourceFile {
public:
    // Takes over the descriptor and closes it when destroyed. Reading starts at once, before
    // librnp asks for anything.
    explicit SourceFile(int fd) : FFd(fd)
    {
        FThread = std::thread([this] { run(); });
    }
    ~SourceFile()
    {
        // The reader must have ended first: closing the descriptor under it could make it read
        // from another file that was given the same number.
        Stop();
        ::close(FFd);
    }
    // Ends the input early: the message is being thrown away.
    void Stop()
    {
        // Shut comes before join, because a reader waiting for room in a full queue would
        // otherwise never wake. A second call finds the thread joined and does no harm, which the
        // destructor relies on.
        FPipe.Shut();
        if (FThread.joinable()) FThread.join();
    }
    // Settled once librnp has seen the end of the input: the reader records the error before it
    // shuts the pipe.
    int Error() const { return FError; }

    // Called by librnp on the thread that runs the encryption, the only one to touch FBlock and
    // FAt. True with zero octets means the end of the input, for a finished file as for a failed
    // or stopped one.
    static bool read(void* ctx, void* buf, size_t len, size_t* got)
    {
        auto* self = static_cast<SourceFile*>(ctx);
        *got = 0;
        while (self->FAt == self->FBlock.size()) {
            if (!self->FPipe.Pop(self->FBlock)) return true; // end of the input
            self->FAt = 0;
        }
        // A request is served from one block at most: 1000 octets asked with 300 left gives 300,
        // and the next call fetches a new block.
        const size_t n = std::min(len, size_t(self->FBlock.size() - self->FAt));
        std::memcpy(buf, self->FBlock.constData() + self->FAt, n);
        self->FAt += qsizetype(n);
        *got = n;
        return true;
    }
    // Nothing to do for librnp here; the descriptor is closed by the destructor.
    static void close(void*) {}

private:
    void run()
    {
        QByteArray block = FPipe.NewBlock();
        for (;;) {
            block.resize(BlockPipe::BlockSize);
            qsizetype filled = 0;
            // A read may return less than asked, so the block is filled until it is full or the
            // file ends; an interrupted read is simply repeated.
            while (filled < block.size()) {
                const ssize_t n = ::read(FFd, block.data() + filled, size_t(block.size() - filled));
                if (n > 0) filled += n;
                else if (n == 0) break;
                else if (errno != EINTR) {
                    // Recorded before the pipe is shut, so whoever sees the input end also sees
                    // why.
                    FError = errno;
                    FPipe.Shut();
                    return;
                }
            }
            block.resize(filled);
            // A file of exactly 2 MiB gives two full blocks and then an empty one, which is not
            // pushed. A failed Push means Stop was called, and there is nobody left to close the
            // pipe for.
            if (filled > 0 && !FPipe.Push(block)) return;
            // A block that was not filled is the last one.
            if (filled < BlockPipe::BlockSize) break;
        }
        FPipe.Close();
    }

    int FFd;
    std::atomic<int> FError{0};
    BlockPipe FPipe;
    QByteArray FBlock;
    qsizetype FAt = 0;
    // Declared last, so everything the thread uses exists before it starts.
    std::thread FThread;
};

// librnp's binary message, armoured and written on a thread of its own so
// that base64, CRC-24 and the disk overlap the encryption; the disk is asked
// to write back as it goes, so the final flush has little left to do.
class Destination {
public:
    // Keeps references to both the file and the source, which must outlive it: its thread writes
    // to the one and, on failure, stops the other. `head` is the finished armour start, with its
    // headers and blank line.
    Destination(QSaveFile& file, SourceFile& source, bool armor, const QByteArray& head, const QByteArray& type)
        : FFile(file), FSource(source)
    {
        if (armor)
            FArmor.emplace([this](const char* d, std::size_t n) { return put(d, n); }, head, type);
        // Made before the thread starts; from here on FCurrent belongs to librnp's side alone.
        FCurrent = FPipe.NewBlock();
        FThread = std::thread([this] { run(); });
    }
    ~Destination() { stopThread(); }

    // librnp's output (its thread).
    static bool write(void* ctx, const void* buf, size_t len)
    {
        auto* self = static_cast<Destination*>(ctx);
        // Still reported as success, so librnp stays quiet and carries on until it meets the end
        // of the stopped input.
        if (self->FFailed) return true; // the input has been stopped; dropped
        const char* data = static_cast<const char*>(buf);
        while (len) {
            // Takes no more than the block has room for, so a block never outgrows its reserved
            // size and a large output is spread over several.
            const size_t take = std::min(len, size_t(BlockPipe::BlockSize - self->FCurrent.size()));
            self->FCurrent.append(data, qsizetype(take));
            data += take;
            len -= take;
            if (self->FCurrent.size() >= BlockPipe::BlockSize && !self->FPipe.Push(self->FCurrent)) return true;
        }
        return true;
    }
    static void close(void*, bool) {}

    // Everything handed over, the armour finished and written; false when
    // a write failed.
    bool Finish()
    {
        // The last, partly filled block. Call this after librnp's output is destroyed, as that may
        // still write. A repeated call is harmless: FCurrent is empty by then, or the pipe is shut
        // and refuses it.
        if (!FCurrent.isEmpty()) FPipe.Push(FCurrent);
        stopThread();
        // Read after the join, so a failure in the very last block or in the armour's end is
        // counted.
        return !FFailed;
    }

private:
    // 8 MiB: without armour, eight full blocks between two requests to the kernel.
    static constexpr qint64 WritebackWindow = 8 << 20;

    void stopThread()
    {
        // Finish and the destructor both come here; the second finds the thread already joined.
        if (!FThread.joinable()) return;
        FPipe.Close();
        FThread.join();
    }

    void run()
    {
        QByteArray block;
        while (FPipe.Pop(block)) {
            const auto* d = reinterpret_cast<const uint8_t*>(block.constData());
            if (FArmor) FArmor->Write(d, std::size_t(block.size()));
            else put(block.constData(), std::size_t(block.size()));
        }
        // The armour's end is written here because the encoder can know the data is complete only
        // when the pipe has drained.
        if (!FFailed && FArmor) FArmor->Finish();
    }

    // The writer thread's output to the temporary file.
    bool put(const char* data, size_t len)
    {
        if (FFailed) return true;
        while (len) {
            const qint64 n = FFile.write(data, static_cast<qint64>(len));
            // Zero counts as a failure too; otherwise the loop could spin forever on a disk that
            // takes nothing.
            if (n <= 0) {
                // The flag is set before the pipes are shut, so librnp's side finds it when it
                // wakes. Shutting this pipe frees a waiting Push, and stopping the source frees a
                // waiting read; both are needed, since the calling thread may be in either.
                FFailed = true;
                FPipe.Shut();
                FSource.Stop();
                return true;
            }
            data += n;
            len -= static_cast<size_t>(n);
            FWritten += n;
        }
        // Starts the write-back without waiting for it and without a promise that it succeeds; the
        // fsync before the rename is what confirms the data.
        if (FWritten - FWindowStart >= WritebackWindow) {
            ::sync_file_range(FFile.handle(), FWindowStart, FWritten - FWindowStart, SYNC_FILE_RANGE_WRITE);
            FWindowStart = FWritten;
        }
        return true;
    }

    QSaveFile& FFile;
    SourceFile& FSource;
    std::optional<pgp::ArmorEncoder> FArmor;
    BlockPipe FPipe;
    QByteArray FCurrent;
    std::atomic<bool> FFailed{false};
    std::thread FThread;
    qint64 FWritten = 0, FWindowStart = 0;
};

// The same file under two names (links included).
bool sameFile(const QString& a, const QString& b)
{
    // stat follows symbolic links, and hard links share device and inode. A destination that does
    // not exist yet gives false.
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void syncFolder(const QString& path)
{
    // The rename itself lives in the folder, which has to be synced too for the new name to
    // survive a crash. Failures are ignored: the message is already in place.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

TElPGPWriter::TElPGPWriter(QObject* owner) : QObject(owner) {}

TElPGPWriter::~TElPGPWriter() = default;

void TElPGPWriter::EncryptFile(const QString& source, const QString& destination)
{
    Write(source, destination, false);
}

void TElPGPWriter::EncryptAndSignFile(const QString& source, const QString& destination)
{
    Write(source, destination, true);
}

void TElPGPWriter::Write(const QString& source, const QString& destination, bool sign)
{
    // Must stay outside the try: the handler deletes the destination, which here would be the
    // source itself.
    if (sameFile(source, destination))
        throw EElPGPError(QString("El mensaje OpenPGP no puede reemplazar a su archivo de origen '%1'.").arg(source));
    try {
        WriteMessage(source, destination, sign);
    } catch (...) {
        // Applies to every failure, a refused setting included, so an older file of that name is
        // removed as well and cannot be taken for the new message. isSymLink covers a link whose
        // target is gone, for which isFile is false; folders are left alone.
        if (QFileInfo(destination).isFile() || QFileInfo(destination).isSymLink()) QFile::remove(destination);
        throw;
    }
}

void TElPGPWriter::WriteMessage(const QString& source, const QString& destination, bool sign)
{
    // Settings first: what librnp cannot write is refused, never dropped.
    const char* cipher = cipherName(FSymmetricKeyAlgorithm);
    // Stays false for a number without a name and when librnp does not confirm the cipher, so one
    // test below covers both.
    bool supported = false;
    if (cipher) rnp_supports_feature(RNP_FEATURE_SYMM_ALG, cipher, &supported);
    if (!supported)
        throw EElPGPError(QString("El algoritmo simétrico %1 no está soportado.").arg(FSymmetricKeyAlgorithm));
    const char* compression = "Uncompressed";
    int level = 0;
    if (FCompress) {
        compression = compressionName(FCompressionAlgorithm);
        if (!compression)
            throw EElPGPError(QString("El algoritmo de compresión %1 no está soportado.").arg(FCompressionAlgorithm));
        if (FCompressionLevel < 0 || FCompressionLevel > 9)
            throw EElPGPError(QString("El nivel de compresión %1 no es válido (0 a 9).").arg(FCompressionLevel));
        level = FCompressionLevel;
    }
    if (FUseOldPackets)
        throw EElPGPError("Los mensajes OpenPGP se escriben solo con cabeceras de paquete de formato nuevo.");
    if (!FUseNewFeatures)
        throw EElPGPError("Los mensajes OpenPGP se escriben solo con datos protegidos contra modificaciones (MDC).");
    if (FInputIsText)
        throw EElPGPError("Los datos del mensaje OpenPGP se escriben solo en modo binario.");
    QByteArray head;
    if (FArmor) {
        // The type goes between dashes on the first and last lines, so dashes of its own would
        // make those lines ambiguous.
        if (FArmorBoundary.isEmpty() || !printableAscii(FArmorBoundary) || FArmorBoundary.contains("-----"))
            throw EElPGPError(QString("El tipo de armadura ASCII '%1' no es válido.").arg(FArmorBoundary));
        head = "-----BEGIN " + FArmorBoundary.toLatin1() + "-----\n";
        for (const QString& line : FArmorHeaders.List()) {
            if (hasLineBreakOrControl(line) || !line.contains(": "))
                throw EElPGPError(QString("La línea de cabecera de armadura '%1' no es válida.").arg(line));
            head += line.toUtf8() + "\n";
        }
        // The blank line separates headers from data and is required even when there are no
        // headers.
        head += "\n";
    }
    const bool toKeys = FEncryptionType == etPublicKey || FEncryptionType == etBoth;
    const bool toPassphrases = FEncryptionType == etPassphrase || FEncryptionType == etBoth;
    if (toPassphrases && FPassphrases.Count() == 0)
        throw EElPGPError("No hay contraseñas para encriptar el mensaje OpenPGP.");
    if (toKeys && !FEncryptingKeys)
        throw EElPGPError("No se indicó el anillo de llaves para encriptar.");
    // Stored as the date of the file inside the message; the signatures carry their own time.
    const uint32_t mtime = unixTime(FTimestamp);
    const QByteArray name = literalName(FFilename);

    // Recipients: exactly the enabled, encryption-capable public keys and
    // subkeys, each by its own handle (a primary's handle would let librnp
    // pick a subkey of its own choosing), and each once however often the
    // keyring repeats it.
    pgp::Engine* engine = FEncryptingKeys ? FEncryptingKeys->FEngine.get() : nullptr;
    std::optional<pgp::Engine> ownEngine; // passphrases only, no keyring loaded
    std::optional<pgp::Engine> signingEngine; // outlives every handle into it
    Handles recipients;
    if (toKeys && engine) {
        QSet<QString> added; // fingerprints; key IDs of version 3 keys
        auto add = [&](const TPGPKey* key) {
            // Each key is judged by its own mark: an enabled subkey of a disabled primary key is
            // still a recipient.
            if (!key->Enabled() || !key->CanEncrypt()) return;
            // Version 3 keys have an empty fingerprint; without the fallback to the key ID all of
            // them after the first would look like repeats.
            const QString identity = key->Fingerprint().isEmpty() ? key->KeyID() : key->Fingerprint();
            if (added.contains(identity)) return;
            added.insert(identity);
            rnp_key_handle_t h = engine->Locate(key->KeyID());
            if (!h) throw EElPGPError(QString("La llave %1 no está en el anillo de llaves.").arg(key->KeyID()));
            recipients.keys.push_back(h);
        };
        for (int i = 0; i < FEncryptingKeys->PublicCount(); ++i) {
            const TPGPKey* key = FEncryptingKeys->PublicKey(i);
            add(key);
            for (int j = 0; j < key->SubkeyCount(); ++j) add(key->Subkey(j));
        }
    }
    if (toKeys && recipients.keys.empty())
        throw EElPGPError("Ninguna llave habilitada del anillo de llaves puede encriptar.");

    // Signers: their secret parts, opened, in a context of this message's
    // own with the recipients' public keys, all gone when it ends.
    Handles signers;
    // Runs parallel to signers.keys: entry i is the hash for signer i, so the two must be filled
    // together.
    std::vector<const char*> signerHashes;
    // Declared after the handles and the context, so it runs first when the scope ends: the keys
    // are locked while their handles are still good, even when an exception is on its way.
    struct Relock {
        Handles& h;
        ~Relock()
        {
            for (auto k : h.keys) rnp_key_lock(k);
        }
    } relock{signers};
    if (sign) {
        const char* chosen = hashName(FHashAlgorithm);
        if (!chosen || hashRank(FHashAlgorithm) < 0)
            throw EElPGPError(QString("El algoritmo de resumen %1 no está soportado.").arg(FHashAlgorithm));
        if (!FSigningKeys) throw EElPGPError("No se indicó el anillo de llaves para firmar.");
        std::vector<std::pair<TPGPSecretKey*, TPGPSecretKey*>> parts;
        for (int i = 0; i < FSigningKeys->SecretCount(); ++i) {
            TPGPSecretKey* key = FSigningKeys->SecretKey(i);
            // One enabled mark on the key or on any of its subkeys makes the key sign, but the
            // marks do not choose the part: SigningKey does. Enabling just an older signing subkey
            // can still sign with a newer one.
            bool enabled = key->Enabled();
            for (int j = 0; j < key->SubkeyCount(); ++j) enabled = enabled || key->Subkey(j)->Enabled();
            if (!enabled) continue;
            TPGPSecretKey* part = key->SigningKey();
            if (!part) throw EElPGPError(QString("La llave %1 no puede firmar.").arg(pgp::KeyName(*key)));
            parts.emplace_back(key, part);
        }
        if (parts.empty()) throw EElPGPError("Ninguna llave habilitada del anillo de llaves puede firmar.");
        signingEngine.emplace();
        if (engine) {
            rnp_result_t r = copyPublicKeys(*engine, *signingEngine);
            if (r != RNP_SUCCESS) throw EElPGPError(QString("No se pudieron preparar las llaves: %1.").arg(pgp::RnpResultText(r)));
            // A handle is tied to its context, so each recipient is looked up again by key ID in
            // the new one. After the swap the old handles sit in `moved` and are destroyed at the
            // end of this block.
            Handles moved;
            for (auto h : recipients.keys) {
                char* id = nullptr;
                rnp_key_get_keyid(h, &id);
                rnp_key_handle_t there = id ? signingEngine->Locate(QString::fromLatin1(id)) : nullptr;
                rnp_buffer_destroy(id);
                if (!there) throw EElPGPError("No se pudieron preparar las llaves de los destinatarios.");
                moved.keys.push_back(there);
            }
            std::swap(recipients.keys, moved.keys);
        }
        for (const auto& [key, part] : parts) {
            rnp_key_handle_t h = pgp::ImportSigningKey(*signingEngine, *key, *part);
            // Stored before anything below can throw, so the handle is destroyed in any case.
            signers.keys.push_back(h);
            if (part->Protected()) {
                QString passphrase;
                bool cancel = false;
                if (OnKeyPassphrase) OnKeyPassphrase(this, part, passphrase, cancel);
                if (!OnKeyPassphrase || cancel) {
                    // The handler may have filled in text before cancelling.
                    PGPWipeString(passphrase);
                    throw EElPGPError(QString("No se indicó la frase de paso de la llave %1.").arg(pgp::KeyName(*part)));
                }
                const rnp_result_t r = pgp::UnlockKey(h, passphrase);
                // Wiped before the result is looked at, as both failure paths throw.
                PGPWipeString(passphrase);
                if (r == RNP_ERROR_BAD_PASSWORD)
                    throw EElPGPBadPassphraseError(QString("La frase de paso de la llave %1 no es válida.").arg(pgp::KeyName(*part)));
                if (r != RNP_SUCCESS)
                    throw EElPGPError(QString("No se pudo abrir la llave %1: %2.").arg(pgp::KeyName(*part), pgp::RnpResultText(r)));
            }
            signerHashes.push_back(hashName(signingHash(FHashAlgorithm, part->PreferredHashes())));
        }
        // Recipients and signers now live in this context, so the operation must be created in it.
        engine = &*signingEngine;
    }

    // Source: read-only, never changed.
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists()) throw EElPGPError(QString("No existe el archivo '%1'.").arg(source));
    if (sourceInfo.isDir()) throw EElPGPError(QString("'%1' es una carpeta, no un archivo.").arg(source));
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EElPGPError(QString("No se puede leer el archivo '%1': %2.").arg(source, QString::fromLocal8Bit(strerror(errno))));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Destination: a temporary file beside it, renamed into place at the end.
    QSaveFile file(destination);
    // Unbuffered, so written data reaches the kernel at once and the write-back requests on the
    // raw descriptor find it there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !ApplyOutputFileMode(file.handle())) {
        ::close(fd);
        // SourceFile does not own the descriptor yet, so it is closed by hand.
        throw EElPGPError(QString("No se puede crear el archivo '%1': %2.").arg(destination, file.errorString()));
    }
    // The order of these declarations matters: `out` is destroyed first and joins its thread while
    // the source and the file still exist.
    SourceFile in(fd);
    Destination out(file, in, FArmor, head, FArmorBoundary.toLatin1());

    rnp_input_t input = nullptr;
    rnp_output_t output = nullptr;
    rnp_op_encrypt_t op = nullptr;
    rnp_result_t r = rnp_input_from_callback(&input, SourceFile::read, SourceFile::close, &in);
    if (r == RNP_SUCCESS) r = rnp_output_to_callback(&output, Destination::write, Destination::close, &out);
    if (!engine) engine = &ownEngine.emplace();
    if (r == RNP_SUCCESS) r = rnp_op_encrypt_create(&op, engine->ffi, input, output);
    // Cleans up and throws, so it does not return. The output is destroyed before Finish because
    // that may still call the write callback, and the writer thread is joined before the file is
    // abandoned. Objects already destroyed must be set to nullptr or they would be destroyed
    // twice.
    auto fail = [&](const QString& why) {
        if (op) rnp_op_encrypt_destroy(op);
        if (output) rnp_output_destroy(output);
        if (input) rnp_input_destroy(input);
        out.Finish();
        file.cancelWriting();
        throw EElPGPError(QString("No se pudo encriptar el archivo '%1': %2.").arg(source, why));
    };
    if (r != RNP_SUCCESS) fail(pgp::RnpResultText(r));
    for (auto h : recipients.keys)
        if ((r = rnp_op_encrypt_add_recipient(op, h)) != RNP_SUCCESS) fail(pgp::RnpResultText(r));
    // Signed now: a signature dated before its key (a time stamp from the
    // past) would not verify.
    const auto signedAt = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
    for (std::size_t i = 0; i < signers.keys.size(); ++i) {
        rnp_op_sign_signature_t signature = nullptr;
        if ((r = rnp_op_encrypt_add_signature(op, signers.keys[i], &signature)) != RNP_SUCCESS
            || (r = rnp_op_sign_signature_set_hash(signature, signerHashes[i])) != RNP_SUCCESS
            || (r = rnp_op_sign_signature_set_creation_time(signature, signedAt)) != RNP_SUCCESS)
            fail(pgp::RnpResultText(r));
    }
    if (!signers.keys.empty() && (r = rnp_op_encrypt_set_hash(op, signerHashes[0])) != RNP_SUCCESS)
        fail(pgp::RnpResultText(r));
    if (toPassphrases) {
        for (const QString& p : FPassphrases.List()) {
            QByteArray secret = p.toUtf8();
            r = rnp_op_encrypt_add_password(op, secret.constData(), "SHA256", 0, cipher);
            // Cleared before the result is checked, since fail throws; unlike memset,
            // explicit_bzero is not optimised away.
            explicit_bzero(secret.data(), secret.size());
            if (r != RNP_SUCCESS) fail(pgp::RnpResultText(r));
        }
    }
    // librnp's own armour stays off because Destination adds it. Without AEAD the data is
    // protected by the modification detection code, as the settings check above demands.
    if ((r = rnp_op_encrypt_set_armor(op, false)) != RNP_SUCCESS
        || (r = rnp_op_encrypt_set_cipher(op, cipher)) != RNP_SUCCESS
        || (r = rnp_op_encrypt_set_aead(op, "None")) != RNP_SUCCESS
        || (r = rnp_op_encrypt_set_compression(op, compression, level)) != RNP_SUCCESS
        || (r = rnp_op_encrypt_set_file_name(op, name.constData())) != RNP_SUCCESS
        || (r = rnp_op_encrypt_set_file_mtime(op, mtime)) != RNP_SUCCESS)
        fail(pgp::RnpResultText(r));
    // The whole file passes through here: librnp calls the read and write callbacks until the
    // input ends.
    r = rnp_op_encrypt_execute(op);
    rnp_op_encrypt_destroy(op);
    op = nullptr;
    const rnp_result_t closed = rnp_output_destroy(output); // hands over what librnp still holds
    output = nullptr;
    rnp_input_destroy(input);
    input = nullptr;
    // Checked ahead of librnp's result: a failed read ended the input early, so a shortened
    // message may have been reported as a success.
    if (in.Error()) fail(QString("error al leer: %1").arg(QString::fromLocal8Bit(strerror(in.Error()))));
    const bool written = out.Finish();
    if (!written) fail(QString("error al escribir '%1': %2").arg(destination, file.errorString()));
    // Looked at after the disk errors, which would be the real cause if librnp also complained.
    if (r != RNP_SUCCESS) fail(pgp::RnpResultText(r));
    if (closed != RNP_SUCCESS) fail(pgp::RnpResultText(closed));
    // On disk before it takes the destination's name.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        fail(QString("error al escribir '%1': %2").arg(destination, file.errorString()));
    // Takes the destination's name. Throws directly because the librnp objects are gone and the
    // writer thread has ended, leaving `fail` nothing to clean up.
    if (!file.commit())
        throw EElPGPError(QString("No se pudo escribir el archivo '%1': %2.").arg(destination, file.errorString()));
    syncFolder(destination);
}
