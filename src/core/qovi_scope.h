#pragma once

#include <QObject>

#include <concepts>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

class QoviScope;

template <class T>
concept CreatedByFactory = requires(QoviScope &scope) {
    { T::create(scope) } -> std::convertible_to<std::unique_ptr<T>>;
};

// Holds every controller and service of one application (or of one test). Each is created at its
// first read and lives as long as the scope; a stand-in placed before the first read takes its
// place. Objects are destroyed in the reverse order of their creation.
class QoviScope : public QObject {
    Q_OBJECT
public:
    QoviScope() = default;
    ~QoviScope() override;
    QoviScope(const QoviScope &) = delete;
    QoviScope &operator=(const QoviScope &) = delete;

    template <class T>
    T &read()
    {
        if (T *existing = find<T>())
            return *existing;
        std::unique_ptr<T> made;
        if constexpr (CreatedByFactory<T>)
            made = T::create(*this);
        else if constexpr (std::constructible_from<T, QoviScope &>)
            made = std::make_unique<T>(*this);
        else
            made = std::make_unique<T>();
        T *raw = made.get();
        // The constructor may have read other entries; the new one still goes after them.
        if (find<T>())
            throw std::logic_error("scope entry created twice during its own construction");
        store<T>(std::move(made));
        return *raw;
    }

    // Places a stand-in for T (of type T or derived from it). Placing after the first read is a
    // mistake in the caller.
    template <class T, class U = T>
    U &place(std::unique_ptr<U> standIn)
    {
        static_assert(std::derived_from<U, T>);
        if (find<T>())
            throw std::logic_error("scope entry already read; place stand-ins before anything reads them");
        U *raw = standIn.get();
        store<T>(std::unique_ptr<T>(std::move(standIn)));
        return *raw;
    }

    // Shared ownership for work that may outlive the scope, such as a detached coroutine.
    template <class T>
    std::shared_ptr<T> shared()
    {
        read<T>();
        for (const Entry &e : m_entries)
            if (e.type == std::type_index(typeid(T)))
                return std::shared_ptr<T>(e.object, static_cast<T *>(e.object.get()));
        return nullptr;
    }

    template <class T>
    bool created() const
    {
        return const_cast<QoviScope *>(this)->find<T>() != nullptr;
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> object;
    };

    template <class T>
    T *find()
    {
        for (const Entry &e : m_entries)
            if (e.type == std::type_index(typeid(T)))
                return static_cast<T *>(e.object.get());
        return nullptr;
    }
    template <class T>
    void store(std::unique_ptr<T> object)
    {
        m_entries.push_back(Entry{std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))});
    }

    std::vector<Entry> m_entries;
};
