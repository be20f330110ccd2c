#pragma once
// What the streaming client library asks of the program's storage: records kept
// and read back as JSON objects by type name, and media kept as named streams,
// temporary or permanent. Failures are raised as pl::Error values
// (pl::storage::NotFoundError for what is not there). The library calls it from
// its own threads; an implementation serialises the calls itself.

#include "media/pulselocker/pl/JSONNode.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace pl {
class StorageStrategy {
public:
    // 0 is temporary media; every other value is permanent.
    enum Permanence : int { Temporary = 0, Permanent = 1 };

    virtual ~StorageStrategy();

    // The type name is the object's "__pl_type__" member.
    virtual void _save(const JSONNode& object) = 0;
    virtual JSONNode _fetch(const std::string& type, long long id) = 0;
    virtual std::vector<JSONNode> _fetch(const std::string& type, const std::string& key, const std::string& value) = 0;
    virtual std::vector<JSONNode> _fetch(const std::string& type, const std::string& key, long long value) = 0;
    virtual void _remove(const std::string& type, long long id) = 0;
    virtual void _remove(const std::string& type, const JSONNode& object) = 0;

    virtual std::shared_ptr<std::istream> _openStream(const std::string& name, Permanence permanence) = 0;
    virtual std::shared_ptr<std::iostream> _createStream(const std::string& name, Permanence permanence) = 0;
    virtual void _removeStream(const std::string& name, Permanence permanence) = 0;
    virtual bool _streamExists(const std::string& name, Permanence permanence) = 0;

    // Saves made while a group lives are committed together by commit(); a group dropped
    // uncommitted undoes them. Null when the store commits every save on its own.
    class Group {
    public:
        virtual ~Group() = default;
        virtual void commit() = 0;
    };
    virtual std::unique_ptr<Group> _beginGroup();

    // Plain files, binary; the stream operations reach files only through these.
    virtual std::shared_ptr<std::istream> _openFileForRead(const std::string& path);
    // Opened for reading and writing, emptied if it exists.
    virtual std::shared_ptr<std::iostream> _openFileForWrite(const std::string& path);
    virtual void _removeFile(const std::string& path);
};
}  // namespace pl
