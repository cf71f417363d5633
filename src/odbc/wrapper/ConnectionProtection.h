#pragma once

#include <QString>

// How an open connection is protected: where it goes, whether the server says it is encrypted and
// with what, and whether the driver was told to check the server's certificate. Read once, when
// the connection opens (ProtectionReader::Read).
struct ConnectionProtection {
    // Where the connection goes, by how the data source names its server.
    enum class Route {
        Unknown,  // a driver whose settings this program does not know
        LocalFile,  // a database file the driver opens itself: no network at all
        LocalSocket,  // a Unix socket, no server named
        ThisMachine,  // localhost or a loopback address (127.0.0.0/8, ::1)
        Network,  // any other address
    };
    Route Where = Route::Unknown;
    // The server as the data source names it (host, socket folder); empty when it names none.
    QString Server;

    // Whether the server was asked; false where the product has no way this program knows, or
    // the question failed (Problem says why).
    bool Asked = false;
    QString Problem;
    bool Encrypted = false;
    // As the server reports them ("TLSv1.3", "TLS_AES_256_GCM_SHA384").
    QString Protocol;
    QString Cipher;

    // What the driver was told to check of the server's certificate.
    enum class Check {
        Unknown,  // a driver whose settings this program does not know
        None,  // encrypts, but takes any certificate
        Certificate,  // the certificate's authority (or its fingerprint), not the server's name
        CertificateAndName,  // the authority and that the certificate names the server
    };
    Check ServerCheck = Check::Unknown;
    // The setting that says so, as written ("SSLmode=require"), or what the driver does without
    // one ("SSLmode の既定値 disable").
    QString CheckSetting;

    // A password and the rows cross a network unencrypted.
    bool InTheClear() const noexcept { return Where == Route::Network && Asked && !Encrypted; }
};
